#pragma once
// The multi-provider chat client: one streamed chat call to an OpenAI-compatible,
// Anthropic or Gemini endpoint, read back as a sequence of provider-neutral events.
// Each call runs its transfer on a thread of its own; the caller pulls events with
// a wait limit of its choosing, and dropping the Stream closes the connection.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http.h"

namespace qv::ai::backend::client {

using Json = nlohmann::ordered_json;

enum class Api { OpenAi, Anthropic, Gemini };

// Posts to `url` with `headers` in place of every credential header of the API.
struct RequestOverride {
  std::string url;
  net::Headers headers;
};

struct Target {
  std::string endpoint;  // base URL ending in "/", the API's own paths are appended
  std::variant<std::string, RequestOverride> credentials;  // API key or override
  Api api = Api::OpenAi;
  std::string model;
};

struct ToolCall {
  std::string id;
  std::string name;
  Json arguments = Json::object();
  // Opaque reasoning state some providers attach to a call and expect back unchanged
  // when the call is replayed (Gemini's thought signature).
  std::optional<std::string> signature;
};

struct ToolReply {
  std::string call_id;
  std::string name;
  std::string content;
};

struct Message {
  enum class Role { User, Assistant, Tool };
  Role role = Role::User;
  std::string text;
  std::vector<ToolCall> calls;           // Assistant
  std::optional<std::string> reasoning;  // Assistant
  std::vector<ToolReply> replies;        // Tool
};

struct ToolDef {
  std::string name;
  std::string description;
  Json parameters;  // JSON schema
};

struct ChatRequest {
  std::string system;
  std::vector<Message> messages;
  std::vector<ToolDef> tools;
};

struct Options {
  std::optional<std::uint32_t> max_tokens;
  bool capture_text = false;
  bool capture_reasoning = false;
  bool capture_tool_calls = false;
};

enum class StopReason { Completed, OutputLimit, ToolCall, ContentFilter, StopSequence, Other };

// Maps a provider's finish reason to the neutral one.
StopReason normalize_stop(std::string_view provider_reason);

struct Start {};
struct TextChunk {
  std::string text;
};
struct ReasoningChunk {
  std::string text;
};
struct SignatureChunk {
  std::string signature;
};
// One piece of a tool call as it streams: fields not sent in this piece are empty.
struct ToolCallChunk {
  std::size_t index = 0;
  std::string id;
  std::string name;
  std::string arguments;  // a fragment of the arguments' JSON text
};
struct End {
  std::optional<std::string> text;             // captured answer text
  std::optional<std::vector<ToolCall>> calls;  // captured tool calls
  std::optional<std::string> reasoning;        // captured reasoning text
  StopReason stop = StopReason::Other;
};

struct Error {
  enum class Kind {
    HttpStatus,  // the provider answered with an error status: `status`, `body`
    HttpClient,  // no usable reply: `timeout`, `connect`, `text`
    Provider,    // an error object in place of a result: `value`
    Stream,      // the event stream broke after it began: `text` is the cause
    TooLarge,    // an event line or the whole reply passed its bound (Config)
    Other,       // anything else: `text`
  };
  Kind kind = Kind::Other;
  long status = 0;
  std::string body;
  bool timeout = false;
  bool connect = false;
  Json value;
  std::string text;
};

using Event = std::variant<Start, TextChunk, ReasoningChunk, SignatureChunk, ToolCallChunk, Error, End>;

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

}  // namespace qv::ai::backend::client
