// Gemini streamGenerateContent with alt=sse: each `data:` line is a whole
// GenerateContentResponse; the stream has no end marker and ends with the
// connection after the chunk that carries finishReason.

#include <string_view>

#include "ai/backend/detail/wire.h"
#include "core/json.h"

namespace qv::ai::backend::client::wire {
namespace {

// Gemini calls often come without an id; ours are marked so they are not sent back.
constexpr std::string_view kOwnId = "qv-call-";

// The model id comes from the synced configuration; as one path segment it must
// not reach another path or add a query.
std::string path_segment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 0x7F index kHex correctly.
  for (unsigned char c : s) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // '/' is 0x2F, so "a/b" becomes "a%2Fb".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An empty array means the message has nothing to send, and gemini_call then leaves it out.
Json parts_json(const Message& m) {
  Json parts = Json::array();
  switch (m.role) {
    case Message::Role::User:
      if (!m.text.empty()) parts.push_back({{"text", m.text}});
      break;
    case Message::Role::Assistant:
      // Reasoning travels back through the calls' thought signatures, not as text.
      if (!m.text.empty()) parts.push_back({{"text", m.text}});
      for (const auto& c : m.calls) {
        // `args` must be an object, so arguments kept as plain text because they did not parse go
        // back as {}.
        Json fc{{"name", c.name}, {"args", object_or_empty(c.arguments)}};
        if (!c.id.starts_with(kOwnId)) fc["id"] = c.id;
        Json part{{"functionCall", std::move(fc)}};
        // The signature returns on the very part that holds its call.
        if (c.signature) part["thoughtSignature"] = *c.signature;
        parts.push_back(std::move(part));
      }
      break;
    case Message::Role::Tool:
      for (const auto& r : m.replies) {
        // The reply text is wrapped as an object under "result" and stays a string even if it
        // contains JSON.
        Json fr{{"name", r.name}, {"response", {{"result", r.content}}}};
        if (!r.call_id.starts_with(kOwnId)) fr["id"] = r.call_id;
        parts.push_back({{"functionResponse", std::move(fr)}});
      }
      break;
  }
  return parts;
}

// Each event is decoded on its own; what lasts between events is the call counter, the latest
// finish reason and the Capture. End is held back until on_close(), because the reason alone does
// not end the stream.
class GeminiDecoder final : public Decoder {
 public:
  using Decoder::Decoder;

  void on_event(const sse::Event& ev) override {
    if (finished()) return;
    auto parsed = json::parse(ev.data);
    if (!parsed || !parsed->is_object()) return bad_payload();
    Json& j = *parsed;
    // Tested before start(), so a call refused at once yields an Error with no Start before it.
    // The whole object is kept, not just its "error" member.
    if (j.contains("error")) {
      Error err;
      err.kind = Error::Kind::Provider;
      err.value = std::move(j);
      return fail(std::move(err));
    }
    start();
    auto candidates = j.find("candidates");
    // A chunk without candidates adds no content. If it reports a block reason, whatever its
    // value, the stored "SAFETY" makes on_close() end with ContentFilter.
    if (candidates == j.end() || !candidates->is_array() || candidates->empty()) {
      // A prompt refused outright has feedback and no candidate.
      if (auto fb = j.find("promptFeedback"); fb != j.end() && !str(*fb, "blockReason").empty())
        stop_ = "SAFETY";
      return;
    }
    const Json& cand = candidates->front();
    if (auto content = cand.find("content"); content != cand.end() && content->is_object()) {
      if (auto parts = content->find("parts"); parts != content->end() && parts->is_array())
        for (const auto& part : *parts) on_part(part);
    }
    // Only remembered here, after the parts of the same chunk were emitted; a later non-empty
    // reason replaces it.
    if (std::string f = str(cand, "finishReason"); !f.empty()) stop_ = std::move(f);
  }

  void on_close() override {
    // Without a finish reason the answer was cut short: no End is sent, and the reader sees the
    // stream close.
    if (!stop_) return;
    // Gemini reports STOP also when the answer ends in function calls.
    StopReason stop = normalize_stop(*stop_);
    // Only a normal stop is changed: STOP with calls becomes ToolCall, while MAX_TOKENS with calls
    // stays OutputLimit.
    if (stop == StopReason::Completed && capture_.has_calls()) stop = StopReason::ToolCall;
    finish(stop);
  }

 private:
  void on_part(const Json& part) {
    if (!part.is_object()) return;
    std::string signature = str(part, "thoughtSignature");
    // Sent ahead of the part's own chunk, for text parts too; only a call's signature is also
    // captured.
    if (!signature.empty()) emit(SignatureChunk{signature});
    if (auto fc = part.find("functionCall"); fc != part.end() && fc->is_object()) {
      std::string id = str(*fc, "id");
      // The counter includes calls that brought their own id: if the first has one and the second
      // has none, the second becomes "qv-call-1".
      if (id.empty()) id = std::string(kOwnId) + std::to_string(calls_);
      std::string name = str(*fc, "name");
      std::string args = fc->contains("args") ? (*fc)["args"].dump() : std::string("{}");
      // A part carries a whole call, so its arguments go out as one fragment. The chunk reports
      // the position Capture returned, which keeps streamed and captured calls in step.
      std::size_t pos = capture_.tool_piece(calls_++, id, name, args);
      if (!signature.empty()) capture_.tool_signature(pos, signature);
      emit(ToolCallChunk{pos, std::move(id), std::move(name), std::move(args)});
      return;
    }
    auto t = part.find("text");
    if (t == part.end() || !t->is_string()) return;
    // Only the boolean true marks reasoning; any other value leaves the part as answer text.
    if (auto thought = part.find("thought"); thought != part.end() && *thought == true) {
      reasoning(t->get<std::string>());
    } else {
      text(t->get<std::string>());
    }
  }

  std::size_t calls_ = 0;
  std::optional<std::string> stop_;
};

HttpCall gemini_call(const Target& target, const ChatRequest& request, const Options& options) {
  HttpCall call;
  // An override supplies the complete URL and the credential headers, so endpoint and model are
  // not used for the address.
  if (const auto* o = std::get_if<RequestOverride>(&target.credentials)) {
    call.url = o->url;
    call.headers = o->headers;
  } else {
    call.url = target.endpoint + "models/" + path_segment(target.model) + ":streamGenerateContent?alt=sse";
    // The key goes in a header, never in the URL.
    call.headers.emplace_back("x-goog-api-key", std::get<std::string>(target.credentials));
  }
  call.headers.emplace_back("Content-Type", "application/json");
  call.headers.emplace_back("Accept", "text/event-stream");

  Json contents = Json::array();
  for (const auto& m : request.messages) {
    Json parts = parts_json(m);
    // Tool replies go out under the role "user", like the user's own messages.
    if (parts.empty()) continue;
    contents.push_back(
        {{"role", m.role == Message::Role::Assistant ? "model" : "user"}, {"parts", std::move(parts)}});
  }
  Json body = Json::object();
  if (!request.system.empty())
    body["systemInstruction"] = {{"parts", Json::array({{{"text", request.system}}})}};
  body["contents"] = std::move(contents);
  if (!request.tools.empty()) {
    Json decls = Json::array();
    for (const auto& t : request.tools)
      decls.push_back({{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}});
    // All declarations share a single tools entry.
    body["tools"] = Json::array({{{"functionDeclarations", std::move(decls)}}});
  }
  if (options.max_tokens) body["generationConfig"] = {{"maxOutputTokens", *options.max_tokens}};
  call.body = body.dump();
  return call;
}

std::unique_ptr<Decoder> gemini_decoder(const Options& options, Emit emit) {
  return std::make_unique<GeminiDecoder>(options, std::move(emit));
}

}  // namespace
}  // namespace qv::ai::backend::client::wire

namespace qv::ai::backend::client {
// Client::stream uses the first function to build the request, and HttpStream the second to make
// one decoder per stream.
const Format kGeminiFormat{wire::gemini_call, wire::gemini_decoder};
}  // namespace qv::ai::backend::client
