#pragma once
// Every thread of the program starts here, named (cut to the 15 bytes Linux
// allows) and owned: a Thread asks its body to stop through a std::stop_token
// and joins it when the Thread goes, so no thread outlives what it works on.
//
//   class Watcher {
//     ...
//     qv::Thread thread_{"quorvane-watch", [this](std::stop_token stop) { run(stop); }};
//   };  // declare the Thread last: it stops and joins before the members it reads go
//
// A thread that must be left running when its owner goes (a call given up at
// its time limit) is a SharedThread: its body is a plain function (it cannot
// capture anything) over a state held by shared ownership, so whatever it
// touches stays alive for as long as it runs. Only a SharedThread can be
// abandoned. To move a `std::thread(...).detach()` over: put what the lambda
// captured into a struct, make it with std::make_shared, and start
// `SharedThread(name, state, [](State& s, std::stop_token) {...})`; call
// `std::move(t).abandon()` where the old code detached.
//
// A thread that cannot be started throws std::system_error, as std::thread does.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace qv {

// `name` cut to 15 bytes, never inside a UTF-8 sequence.
std::string linux_thread_name(std::string_view name);
// Names the calling thread (cut as above).
void set_thread_name(std::string_view name);

class Thread {
 public:
  Thread() = default;
  // Runs `body(stop_token)`, or `body()` when it takes no token.
  template <class F>
  Thread(std::string_view name, F body)
      : thread_([name = linux_thread_name(name), body = std::move(body)](std::stop_token stop) mutable {
          set_thread_name(name);
          if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            body(std::move(stop));
          } else {
            body();
          }
        }) {}

  Thread(Thread&&) noexcept = default;
  // Stops and joins the thread held so far before taking the other one.
  Thread& operator=(Thread&&) noexcept = default;
  ~Thread() = default;  // std::jthread: request_stop(), then join()

  bool running() const { return thread_.joinable(); }
  void request_stop() { thread_.request_stop(); }
  std::stop_source stop_source() { return thread_.get_stop_source(); }
  // Asks the thread to stop and waits for it; nothing when none runs.
  void stop_and_join();

 private:
  template <class S>
  friend class SharedThread;
  void abandon();

  std::jthread thread_;
};

template <class S>
class SharedThread {
 public:
  using Body = void (*)(S&, std::stop_token);

  SharedThread() = default;
  SharedThread(std::string_view name, std::shared_ptr<S> state, std::type_identity_t<Body> body)
      : thread_(name,
                [state = std::move(state), body](std::stop_token stop) { body(*state, std::move(stop)); }) {}

  bool running() const { return thread_.running(); }
  void request_stop() { thread_.request_stop(); }
  void stop_and_join() { thread_.stop_and_join(); }
  // Leaves the thread to finish on its own; it keeps its state alive meanwhile.
  // Its stop is not requested.
  void abandon() && { thread_.abandon(); }

 private:
  Thread thread_;
};

}  // namespace qv
