#pragma once
// Internal to the chat client: what each provider adapter provides, and the
// capture of an answer that all of them share.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend/chat.h"
#include "ai/backend/detail/sse.h"

namespace qv::ai::backend::client::wire {

struct HttpCall {
  std::string url;
  net::Headers headers;
  std::string body;
};

using Emit = std::function<void(Event&&)>;

// Collects what the end event reports, as far as the options ask for it.
class Capture {
 public:
  explicit Capture(const Options& options) : options_(options) {}

  void text(std::string_view t) {
    text_.append(t);
    has_text_ = true;
  }
  void reasoning(std::string_view t) {
    reasoning_.append(t);
    has_reasoning_ = true;
  }

  // Adds a piece of a tool call and returns the position of the call it belongs
  // to. Pieces are matched by index; where a server gives one index to several
  // calls, a new id starts a new call and pieces without an id go to the latest.
  std::size_t tool_piece(std::optional<std::size_t> index, std::string_view id, std::string_view name,
                         std::string_view arguments);
  void tool_signature(std::size_t position, std::string signature);
  [[nodiscard]] bool has_calls() const { return !calls_.empty(); }

  [[nodiscard]] End end(StopReason stop) const;

 private:
  struct Pending {
    std::optional<std::size_t> index;
    std::string id, name, arguments;
    std::optional<std::string> signature;
  };
  Options options_;
  std::string text_, reasoning_;
  bool has_text_ = false, has_reasoning_ = false;
  std::vector<Pending> calls_;
};

// Turns one provider's events into neutral events. After it has emitted End or
// an Error it is finished and ignores the rest.
class Decoder {
 public:
  Decoder(const Options& options, Emit emit) : capture_(options), emit_(std::move(emit)) {}
  virtual ~Decoder() = default;

  virtual void on_event(const sse::Event& ev) = 0;
  // The body ended cleanly. Providers without an end marker end here.
  virtual void on_close() {}

  // Ends the stream with an error, unless it has already ended.
  void fail(Error err);

  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] bool started() const { return started_; }

 protected:
  void start() {
    if (started_) return;
    started_ = true;
    emit_(Start{});
  }
  void emit(Event&& ev) {
    if (!finished_) emit_(std::move(ev));
  }
  void text(std::string t);
  void reasoning(std::string t);
  void finish(StopReason stop);
  // A data payload that is not JSON: the stream is broken.
  void bad_payload();

  Capture capture_;

 private:
  Emit emit_;
  bool started_ = false;
  bool finished_ = false;
};

// Lenient readers of provider JSON: a missing member or one of another type
// reads as empty.
std::string str(const Json& j, const char* key);
std::optional<std::size_t> index_of(const Json& j, const char* key);

// Arguments replayed to an API that wants an object: anything else becomes {}.
inline Json object_or_empty(const Json& v) { return v.is_object() ? v : Json::object(); }

}  // namespace qv::ai::backend::client::wire

namespace qv::ai::backend::client {

// What each adapter provides; the kinds of ai/provider/kinds.h name one each.
struct Format {
  wire::HttpCall (*call)(const Target& target, const ChatRequest& request, const Options& options);
  std::unique_ptr<wire::Decoder> (*decoder)(const Options& options, wire::Emit emit);
};

}  // namespace qv::ai::backend::client
