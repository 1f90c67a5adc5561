#pragma once
// The provider-neutral vocabulary of a chat call: where it goes, what is sent,
// and the events the answer streams back as. Shared by the chat client and its
// provider adapters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/provider/kinds.h"
#include "net/http.h"

namespace qv::ai::backend::client {

using Json = nlohmann::ordered_json;

// Posts to `url` with `headers` in place of every credential header of the API.
struct RequestOverride {
  std::string url;
  net::Headers headers;
};

struct Target {
  std::string endpoint;  // base URL ending in "/", the API's own paths are appended
  std::variant<std::string, RequestOverride> credentials;  // API key or override
  // The wire format the endpoint speaks.
  const Format* format = &kOpenAiFormat;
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
    HttpClient,  // no usable reply: `timeout`, `connect`, `text`, `cause`
    Provider,    // an error object in place of a result: `value`
    Stream,      // the event stream broke after it began: `text` is the cause
    TooLarge,    // an event line or the whole reply passed its bound (Config)
    Module,      // the network module could not be loaded: `text` names it
    Other,       // anything else: `text`
  };
  Kind kind = Kind::Other;
  long status = 0;
  std::string body;
  bool timeout = false;
  bool connect = false;
  Json value;
  std::string text;
  // HttpClient: what the user must know beyond "network" (net::cause), or empty.
  std::string cause;
};

using Event = std::variant<Start, TextChunk, ReasoningChunk, SignatureChunk, ToolCallChunk, Error, End>;

}  // namespace qv::ai::backend::client
