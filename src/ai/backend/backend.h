#pragma once
// One streamed call to a chat model: the maker's managed models behind the AI
// gateway, or a provider of the synced model configuration. The answer text and
// the reasoning signal go out as events while they arrive; the whole answer comes
// back with the tool calls the model asked for. A failure is one short Chinese
// text meant for the user, marked when the settings mend it.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/backend/client.h"
#include "ai/config/models.h"
#include "ai/job/events.h"

namespace qv::ai::backend {

// One tool call asked for by the model.
struct FnCall {
  std::string id;
  std::string name;
  std::string arguments;  // compact JSON text
  // Provider state that must travel back with the call when it is replayed
  // (Gemini refuses a replayed call without its thought signature).
  std::optional<std::string> signature;
  friend bool operator==(const FnCall&, const FnCall&) = default;
};

struct ToolReply {
  std::string call_id;
  std::string name;
  std::string result;
  friend bool operator==(const ToolReply&, const ToolReply&) = default;
};

namespace msg {
struct User {
  std::string text;
  friend bool operator==(const User&, const User&) = default;
};
// An earlier answer of the model, with its tool calls and reasoning.
struct Assistant {
  std::string text;
  std::vector<FnCall> calls;
  std::optional<std::string> reasoning;
  friend bool operator==(const Assistant&, const Assistant&) = default;
};
// The results of the preceding Assistant message's calls, in call order.
struct Tool {
  std::vector<ToolReply> replies;
  friend bool operator==(const Tool&, const Tool&) = default;
};
}  // namespace msg

using Msg = std::variant<msg::User, msg::Assistant, msg::Tool>;

// How long one read of the stream may wait: before the first content, and after.
struct ReadLimits {
  std::chrono::milliseconds before_content = std::chrono::seconds(60);
  std::chrono::milliseconds after_content = std::chrono::seconds(90);
};

// One call.
struct Turn {
  std::string system;
  std::vector<Msg> messages;  // oldest first
  bool tools = false;         // offer search_web and search_notes
  const config::RuntimeModel& model;
  std::string_view token;     // the user's note-service token
  const EventSender& events;  // gets Status, Thinking and Delta
  ReadLimits limits = {};
};

struct Completion {
  std::string text;
  std::vector<FnCall> calls;
  std::optional<std::string> reasoning;
  bool cut = false;  // the answer stopped before its end
  friend bool operator==(const Completion&, const Completion&) = default;
};

// Where a call goes and with what.
struct ServiceTarget {
  client::Target target;
  bool official = false;
  std::optional<std::string> provider_key;  // absent for a managed model
};

// Blocks the calling task until the call ends. A triggered `stop` ends it at once
// with an empty text; the caller is being aborted and shows nothing.
std::expected<Completion, event::Failed> complete(const Turn& turn, std::stop_token stop = {});

std::expected<ServiceTarget, event::Failed> target_for(const config::RuntimeModel& model,
                                                       std::string_view token);
client::ChatRequest build_request(const Turn& turn);
// The user's view of a failed call; `secrets` never appear in its text.
event::Failed friendly(const client::Error& error, const std::vector<std::string>& secrets, bool official);

}  // namespace qv::ai::backend
