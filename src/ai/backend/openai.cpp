// OpenAI-compatible Chat Completions with server-sent events: `data: {chunk}`
// lines, ended by `data: [DONE]`.

#include <string_view>

#include "ai/backend/detail/wire.h"
#include "core/json.h"

namespace qv::ai::backend::client::wire {
namespace {

// Both entries are appended, so headers already in the list stay where they are.
void add_json_headers(net::Headers& h) {
  h.emplace_back("Content-Type", "application/json");
  h.emplace_back("Accept", "text/event-stream");
}

// Builds one entry of the `messages` array for a user or assistant turn. A tool turn can hold
// several replies and has no single-object form, so it gives null here; `openai_call` expands
// those turns itself and does not pass them in.
Json message_json(const Message& m) {
  switch (m.role) {
    case Message::Role::User:
      return Json{{"role", "user"}, {"content", m.text}};
    case Message::Role::Assistant: {
      Json j{{"role", "assistant"}};
      // `content` becomes null only when the turn has calls and no text. A turn with neither still
      // gets its empty string, so the field is present either way.
      if (m.calls.empty() || !m.text.empty()) {
        j["content"] = m.text;
      } else {
        j["content"] = nullptr;
      }
      if (!m.calls.empty()) {
        Json calls = Json::array();
        for (const auto& c : m.calls) {
          // `arguments` travels as a string holding JSON, not as a nested object, hence the
          // `dump()`.
          calls.push_back({{"id", c.id},
                           {"type", "function"},
                           {"function", {{"name", c.name}, {"arguments", c.arguments.dump()}}}});
        }
        j["tool_calls"] = std::move(calls);
      }
      // Reasoning models that think between tool calls want their own reasoning back.
      if (m.reasoning) j["reasoning_content"] = *m.reasoning;
      return j;
    }
    case Message::Role::Tool:
      break;
  }
  return nullptr;
}

// api.openai.com's reasoning models refuse `max_tokens`; compatible servers
// mostly know only `max_tokens`.
bool is_openai_host(std::string_view url) {
  // The slash after the host matters: without it, a longer host name that merely begins with the
  // same letters would match too.
  return url.starts_with("https://api.openai.com/") || url == "https://api.openai.com";
}

// Turns each chunk into reasoning, text and tool-call pieces. The stop reason is only noted when
// it arrives; the decoder finishes later, at `[DONE]` or when the connection closes.
class OpenAiDecoder final : public Decoder {
 public:
  using Decoder::Decoder;

  void on_event(const sse::Event& ev) override {
    if (finished()) return;
    if (ev.data == "[DONE]") {
      // A stream that reaches `[DONE]` without having named a finish reason counts as completed.
      finish(stop_ ? normalize_stop(*stop_) : StopReason::Completed);
      return;
    }
    auto parsed = json::parse(ev.data);
    if (!parsed || !parsed->is_object()) return bad_payload();
    Json& chunk = *parsed;
    // An `error` field that is present but null is treated as no error, and the chunk is decoded
    // normally.
    if (chunk.contains("error") && !chunk["error"].is_null()) {
      Error err;
      err.kind = Error::Kind::Provider;
      err.value = std::move(chunk);
      return fail(std::move(err));
    }
    start();
    auto choices = chunk.find("choices");
    // A chunk without a `choices` array is valid and carries nothing to decode.
    if (choices == chunk.end() || !choices->is_array()) return;
    for (const auto& choice : *choices) {
      if (!choice.is_object()) continue;
      if (choice.contains("index") && choice["index"] != 0) continue;  // only one answer is asked for
      if (auto d = choice.find("delta"); d != choice.end() && d->is_object()) delta(*d);
      // Finishing here would be too early, because `on_event` ignores everything once `finished()`
      // is true. A later finish reason replaces an earlier one.
      if (auto f = choice.find("finish_reason"); f != choice.end() && f->is_string())
        stop_ = f->get<std::string>();
    }
  }

  void on_close() override {
    // Some compatible servers close after the finishing chunk without [DONE].
    if (stop_) finish(normalize_stop(*stop_));
  }

 private:
  void delta(const Json& d) {
    // Servers name it one way or the other, and some send both with the same text.
    std::string thought = str(d, "reasoning_content");
    // Only one of the two fields is used, so text sent under both names is not doubled.
    // `reasoning` counts only when `reasoning_content` comes back empty.
    reasoning(thought.empty() ? str(d, "reasoning") : std::move(thought));
    if (auto c = d.find("content"); c != d.end() && c->is_string()) text(c->get<std::string>());
    auto calls = d.find("tool_calls");
    if (calls == d.end() || !calls->is_array()) return;
    for (const auto& call : *calls) {
      if (!call.is_object()) continue;
      // Calls arrive in fragments, and a fragment may lack its index, id or name. Whatever is
      // there goes to `capture_.tool_piece`, which answers with the position the fragment belongs
      // to.
      std::optional<std::size_t> index = index_of(call, "index");
      std::string id = str(call, "id");
      std::string name, args;
      if (auto f = call.find("function"); f != call.end() && f->is_object()) {
        name = str(*f, "name");
        args = str(*f, "arguments");
      }
      // Has to run before the emit below, which moves the three strings away.
      std::size_t pos = capture_.tool_piece(index, id, name, args);
      emit(ToolCallChunk{pos, std::move(id), std::move(name), std::move(args)});
    }
  }

  // The last finish reason seen, as the server spelled it; empty until one arrives.
  std::optional<std::string> stop_;
};

// Builds the whole request. An override supplies its own URL and headers; otherwise the
// credentials must hold a string, which becomes the bearer token, and `std::get` throws if they do
// not.
HttpCall openai_call(const Target& target, const ChatRequest& request, const Options& options) {
  HttpCall call;
  if (const auto* o = std::get_if<RequestOverride>(&target.credentials)) {
    call.url = o->url;
    call.headers = o->headers;
  } else {
    // The path is joined without a separator, so `endpoint` has to end with a slash.
    call.url = target.endpoint + "chat/completions";
    call.headers.emplace_back("Authorization", "Bearer " + std::get<std::string>(target.credentials));
  }
  add_json_headers(call.headers);

  Json messages = Json::array();
  if (!request.system.empty()) messages.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& m : request.messages) {
    if (m.role != Message::Role::Tool) {
      messages.push_back(message_json(m));
      continue;
    }
    // Each reply becomes its own message, tied to its call by `tool_call_id`. A turn with three
    // replies adds three messages.
    for (const auto& r : m.replies)
      messages.push_back({{"role", "tool"}, {"tool_call_id", r.call_id}, {"content", r.content}});
  }
  Json body{{"model", target.model}, {"messages", std::move(messages)}, {"stream", true}};
  // The host test looks at the final URL, so an override pointing at api.openai.com also gets
  // `max_completion_tokens`. With no limit set, neither field is sent.
  if (options.max_tokens)
    body[is_openai_host(call.url) ? "max_completion_tokens" : "max_tokens"] = *options.max_tokens;
  // With no tools the field is left out altogether rather than sent as an empty array.
  if (!request.tools.empty()) {
    Json tools = Json::array();
    for (const auto& t : request.tools) {
      tools.push_back(
          {{"type", "function"},
           {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
    }
    body["tools"] = std::move(tools);
  }
  call.body = body.dump();
  return call;
}

std::unique_ptr<Decoder> openai_decoder(const Options& options, Emit emit) {
  return std::make_unique<OpenAiDecoder>(options, std::move(emit));
}

}  // namespace
}  // namespace qv::ai::backend::client::wire

namespace qv::ai::backend::client {
const Format kOpenAiFormat{wire::openai_call, wire::openai_decoder};
}  // namespace qv::ai::backend::client
