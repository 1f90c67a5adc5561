#pragma once
// The system keyring over the Secret Service (libsecret). One entry per
// (service, user) pair holding one password.
//
// Every call is bounded in time: it runs on a helper thread and is given up
// after the bound, so a locked or hung keyring cannot freeze the caller. A call
// that runs out of time reports Unavailable and is cancelled, which dismisses a
// prompt it was waiting for; its helper thread is abandoned and finishes on its
// own, holding the call and its result slot.

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/thread.h"

namespace qv::platform::keyring {

struct Failure {
  enum class Kind {
    NoEntry,      // nothing stored for the entry: a normal outcome
    Unavailable,  // no keyring service, or the call ran out of time
    Other,
  };
  Kind kind = Kind::Other;
  std::string text;
};

struct Options {
  std::chrono::milliseconds call_timeout = std::chrono::seconds(5);  // the bound of every call
};

class Entry {
 public:
  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }
  const Options& options() const { return options_; }

 private:
  friend std::expected<Entry, Failure> open(std::string service, std::string user, Options options);
  Entry(std::string service, std::string user, Options options)
      : service_(std::move(service)), user_(std::move(user)), options_(options) {}
  std::string service_, user_;
  Options options_;
};

// Connects to the keyring service; a failure means the keyring cannot be used.
// The entry's calls keep `options`.
std::expected<Entry, Failure> open(std::string service, std::string user, Options options = {});
// Reading and deleting unlock a locked entry first, which prompts the user;
// an unlock turned down reports Unavailable, not NoEntry.
std::expected<std::string, Failure> get_password(const Entry& entry);
// Creates or replaces the entry.
std::expected<void, Failure> set_password(const Entry& entry, std::string_view password);
std::expected<void, Failure> delete_password(const Entry& entry);

// Runs `fn` on a helper thread and waits at most `bound` for its result;
// nothing when the bound passes or no thread can be started.
template <class T>
std::optional<T> bounded_call(std::function<T()> fn, std::chrono::milliseconds bound) {
  struct Call {
    std::function<T()> fn;
    std::promise<T> promise;
  };
  auto call = std::make_shared<Call>(Call{std::move(fn), {}});
  auto result = call->promise.get_future();
  SharedThread<Call> thread;
  try {
    thread = SharedThread<Call>("quorvane-secret", call,
                                [](Call& c, std::stop_token) { c.promise.set_value(c.fn()); });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  if (result.wait_for(bound) != std::future_status::ready) {
    std::move(thread).abandon();
    return std::nullopt;
  }
  return result.get();
}

}  // namespace qv::platform::keyring
