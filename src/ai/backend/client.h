#pragma once
// The multi-provider chat client: one streamed chat call to an endpoint of any
// wire format (ai/provider/kinds.h), read back as a sequence of provider-neutral events.
// Each call runs its transfer on a thread of its own; the caller pulls events with
// a wait limit of its choosing, and dropping the Stream closes the connection.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "ai/backend/chat.h"

namespace qv::ai::backend::client {

class Stream {
 public:
  enum class Status {
    Ready,     // `event` holds the next event
    Closed,    // no more events: after End or Error, or the body ended without End
    TimedOut,  // nothing arrived within the limit; the stream stays usable
    Stopped,   // the stop token was triggered
  };
  struct Next {
    Status status = Status::Closed;
    std::optional<Event> event;
  };

  virtual ~Stream() = default;
  virtual Next next(std::chrono::milliseconds limit, std::stop_token stop = {}) = 0;
};

struct Config {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds read_timeout = std::chrono::seconds(120);  // longest silence on the connection
  // A provider that keeps trickling data must not grow memory without end: one
  // event line, and the whole streamed reply, are bounded (generously).
  std::size_t max_line_bytes = 8 << 20;
  std::size_t max_reply_bytes = 32 << 20;
};

class Client {
 public:
  explicit Client(Config config = {}) : config_(config) {}

  // Starts the call. Failures to reach or read the provider come as Error events.
  std::expected<std::unique_ptr<Stream>, Error> stream(const Target& target, const ChatRequest& request,
                                                       const Options& options) const;

 private:
  Config config_;
};

// The one client of the process, created on first use.
const Client& CLIENT();

// A reply that carried no event at all: a JSON error object sent as a plain
// reply in place of the stream is the provider's error; anything else is none.
std::optional<Error> plain_reply_error(std::string_view raw);

}  // namespace qv::ai::backend::client
