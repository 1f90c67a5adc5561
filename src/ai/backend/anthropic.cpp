// Anthropic Messages streaming: named events (message_start, content_block_start,
// content_block_delta, content_block_stop, message_delta, message_stop, ping,
// error), each with a JSON body whose "type" repeats the event name.

#include <map>

#include "ai/backend/detail/wire.h"
#include "core/json.h"

namespace qv::ai::backend::client::wire {
namespace {

constexpr const char* kVersion = "2023-06-01";

// Turns one message into content blocks. Empty text makes no block, because an empty array is how
// anthropic_call() recognises a message to leave out.
Json content_json(const Message& m) {
  Json blocks = Json::array();
  switch (m.role) {
    case Message::Role::User:
      if (!m.text.empty()) blocks.push_back({{"type", "text"}, {"text", m.text}});
      break;
    case Message::Role::Assistant:
      // Earlier reasoning is not replayed: a thinking block is only accepted
      // with the signature of a thinking request, which this client never makes.
      if (!m.text.empty()) blocks.push_back({{"type", "text"}, {"text", m.text}});
      // The id sent here is the one the later tool_result names in tool_use_id; the two must match
      // for the API to pair them.
      for (const auto& c : m.calls) {
        blocks.push_back(
            {{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", object_or_empty(c.arguments)}});
      }
      break;
    case Message::Role::Tool:
      for (const auto& r : m.replies)
        blocks.push_back({{"type", "tool_result"}, {"tool_use_id", r.call_id}, {"content", r.content}});
      break;
  }
  return blocks;
}

// Translates each event into chunks through the base class. Tool input is gathered in capture_ by
// block index, and the stop reason waits in stop_ until the message ends.
class AnthropicDecoder final : public Decoder {
 public:
  using Decoder::Decoder;

  void on_event(const sse::Event& ev) override {
    if (finished()) return;
    auto parsed = json::parse(ev.data);
    if (!parsed || !parsed->is_object()) return bad_payload();
    Json& j = *parsed;
    // The type in the body wins; the event name is used only when the body has none.
    std::string type = j.contains("type") ? str(j, "type") : ev.type;
    if (type == "error") {
      Error err;
      err.kind = Error::Kind::Provider;
      // The whole body is kept as the error value, from which friendly() later makes the user's
      // text.
      err.value = std::move(j);
      return fail(std::move(err));
    }
    if (type == "message_start") return start();
    // Called ahead of every other event as well, so a stream without message_start still gets its
    // start.
    start();
    if (type == "content_block_start") {
      auto block = j.find("content_block");
      if (block == j.end() || !block->is_object()) return;
      // A missing index is read as block 0.
      std::size_t index = index_of(j, "index").value_or(0);
      std::string kind = str(*block, "type");
      if (kind == "tool_use") {
        std::string id = str(*block, "id"), name = str(*block, "name");
        // The input arrives through input_json_delta; the start carries {}.
        blocks_[index] = capture_.tool_piece(index, id, name, "");
        emit(ToolCallChunk{blocks_[index], std::move(id), std::move(name), {}});
      } else if (kind == "text") {
        // Text carried by the block's start is passed on just like a later delta.
        text(str(*block, "text"));
      } else if (kind == "thinking") {
        reasoning(str(*block, "thinking"));
      }
    } else if (type == "content_block_delta") {
      auto d = j.find("delta");
      if (d == j.end() || !d->is_object()) return;
      std::size_t index = index_of(j, "index").value_or(0);
      std::string kind = str(*d, "type");
      if (kind == "text_delta") {
        text(str(*d, "text"));
      } else if (kind == "thinking_delta") {
        reasoning(str(*d, "thinking"));
      } else if (kind == "signature_delta") {
        emit(SignatureChunk{str(*d, "signature")});
      } else if (kind == "input_json_delta") {
        // A part need not be valid JSON by itself: {"que and ry":"x"} may arrive separately. It is
        // therefore passed on as text, and the block index ties it to its call, whose id and name
        // came with the start.
        std::string part = str(*d, "partial_json");
        std::size_t pos = capture_.tool_piece(index, "", "", part);
        emit(ToolCallChunk{pos, {}, {}, std::move(part)});
      }
    } else if (type == "message_delta") {
      if (auto d = j.find("delta"); d != j.end() && d->is_object()) {
        // The reason arrives before message_stop and is held until then. A null reason is ignored
        // and does not erase an earlier one.
        if (auto s = d->find("stop_reason"); s != d->end() && s->is_string()) stop_ = s->get<std::string>();
      }
    } else if (type == "message_stop") {
      // Without a reason the answer ends as Other, which backend's finished() does not count as
      // cut.
      finish(stop_ ? normalize_stop(*stop_) : StopReason::Other);
    }
    // ping, content_block_stop and event types added later carry nothing for us.
  }

 private:
  std::map<std::size_t, std::size_t> blocks_;  // content block index → call position
  std::optional<std::string> stop_;
};

HttpCall anthropic_call(const Target& target, const ChatRequest& request, const Options& options) {
  HttpCall call;
  // An override brings its own URL and headers, so neither the target's endpoint nor an x-api-key
  // header is used.
  if (const auto* o = std::get_if<RequestOverride>(&target.credentials)) {
    call.url = o->url;
    call.headers = o->headers;
  } else {
    // The path is simply appended, so the endpoint must already end in a slash.
    call.url = target.endpoint + "messages";
    call.headers.emplace_back("x-api-key", std::get<std::string>(target.credentials));
  }
  call.headers.emplace_back("anthropic-version", kVersion);
  call.headers.emplace_back("Content-Type", "application/json");
  call.headers.emplace_back("Accept", "text/event-stream");

  Json messages = Json::array();
  for (const auto& m : request.messages) {
    Json content = content_json(m);
    if (content.empty()) continue;  // the API refuses empty turns
    // The API knows only two roles in messages, so tool results travel in a user turn.
    messages.push_back(
        {{"role", m.role == Message::Role::Assistant ? "assistant" : "user"}, {"content", content}});
  }
  // max_tokens is required by this API.
  Json body{{"model", target.model}, {"max_tokens", options.max_tokens.value_or(4096)}};
  // The system text is a top-level field here, not a message with a role of its own.
  if (!request.system.empty()) body["system"] = request.system;
  body["messages"] = std::move(messages);
  // With no tools the field is left out rather than sent as an empty array.
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& t : request.tools)
      tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.parameters}});
    body["tools"] = std::move(tools);
  }
  body["stream"] = true;
  call.body = body.dump();
  return call;
}

std::unique_ptr<Decoder> anthropic_decoder(const Options& options, Emit emit) {
  return std::make_unique<AnthropicDecoder>(options, std::move(emit));
}

}  // namespace
}  // namespace qv::ai::backend::client::wire

namespace qv::ai::backend::client {
// Pairs the request builder with the decoder that understands its reply; the two must stay
// together.
const Format kAnthropicFormat{wire::anthropic_call, wire::anthropic_decoder};
}  // namespace qv::ai::backend::client
