/*
 * Makes one streamed model call and gives back the whole answer. complete() fetches a missing
 * provider key, picks endpoint and credentials with target_for(), translates the turn with
 * build_request() and leaves the stream to read_answer(). Text goes out as events on arrival and
 * is also buffered, so an answer that breaks off can still be returned, marked as cut. Client
 * errors pass through friendly(), which is given the secrets in use so that they can be kept out
 * of the user's text.
 */
#include "ai/backend/backend.h"

#include <utility>

#include "ai/config/keys.h"
#include "ai/config/store.h"
#include "ai/http/http.h"
#include "ai/provider/kinds.h"
#include "ai/sync/sync.h"
#include "ai/url/url.h"
#include "core/endpoints.h"
#include "core/json.h"
#include "core/text.h"
#include "net/http.h"

namespace qv::ai::backend {
namespace {

using client::Json;

// An answer that reaches this limit is reported as OutputLimit, which marks it cut and lets the
// model loop ask for the rest.
constexpr std::uint32_t kMaxOutputTokens = 4096;

// Shared by both search tools, which take the same single required query.
Json search_schema() {
  return Json{{"type", "object"},
              {"properties", {{"query", {{"type", "string"}, {"description", "搜索词，尽量短"}}}}},
              {"required", Json::array({"query"})}};
}

// Strips every trailing slash, because the paths appended to the origin begin with one.
std::string gateway_origin() {
  std::string origin = endpoints().gateway;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// An empty stored key counts as missing, the same test target_for() applies later.
bool has_key(const config::ThirdParty& model) {
  auto key = config::secret(model.provider_id);
  return key && !key->empty();
}

// An answer without an End event carries neither calls nor reasoning, since both are taken from
// End alone.
Completion partial(std::string text, bool cut) { return Completion{std::move(text), {}, std::nullopt, cut}; }

Completion finished(client::End&& end, std::string&& buffer) {
  Completion done;
  done.text = end.text.value_or(std::string());
  // The longer of the captured and the streamed text wins, measured in bytes. If End brings no
  // text and 12 bytes were streamed, those 12 bytes are the answer.
  if (buffer.size() > done.text.size()) done.text = std::move(buffer);
  if (end.calls) {
    // Arguments become compact JSON text here and are parsed back in build_request() when the call
    // is replayed; the signature goes along unchanged.
    for (auto& c : *end.calls)
      done.calls.push_back(
          FnCall{std::move(c.id), std::move(c.name), c.arguments.dump(), std::move(c.signature)});
  }
  if (end.reasoning && !end.reasoning->empty()) done.reasoning = std::move(end.reasoning);
  // Only the output limit counts as a cut; any other stop reason leaves the answer complete.
  done.cut = end.stop == client::StopReason::OutputLimit;
  return done;
}

}  // namespace

std::expected<ServiceTarget, event::Failed> target_for(const config::RuntimeModel& model,
                                                       std::string_view token) {
  if (const auto* official = model.official()) {
    // A token of nothing but spaces is treated like a missing one, and the failure is marked as
    // something the settings can mend.
    std::string_view trimmed = text::trim(token);
    if (trimmed.empty()) return std::unexpected(event::Failed{"还没有配置 Tovix Token", true});
    const std::string origin = gateway_origin();
    ServiceTarget t;
    t.target.endpoint = origin + "/api/gateway/v2/";
    // The managed route sends the user's token in a session header to a full URL, in place of a
    // provider key.
    t.target.credentials = client::RequestOverride{origin + "/api/gateway/v2/chat/completions",
                                                   {{"tovix-session", std::string(trimmed)}}};
    t.target.format = &client::kOpenAiFormat;  // the gateway speaks the OpenAI-compatible format
    t.target.model = official->id;
    t.official = true;
    return t;
  }
  const auto& provider = *model.third_party();
  auto endpoint = url::endpoint_base(provider.sdk_provider_id, provider.base_url);
  if (!endpoint) return std::unexpected(event::Failed{"这个模型的接口地址无效"});
  auto key = config::secret(provider.provider_id);
  if (!key || key->empty())
    return std::unexpected(event::Failed{"这个模型还没有 API Key，请在 Tovix 里填写后重新同步", true});
  ServiceTarget t;
  t.target.endpoint = std::move(*endpoint);
  // The key is copied here and moved only into provider_key below; swapping the two would leave
  // the credentials with a moved-from string.
  t.target.credentials = *key;
  t.target.format = provider::kind(provider.sdk_provider_id).format;
  t.target.model = provider.model_id;
  t.official = false;
  t.provider_key = std::move(*key);
  return t;
}

client::ChatRequest build_request(const Turn& turn) {
  client::ChatRequest req;
  req.system = turn.system;
  for (const auto& m : turn.messages) {
    client::Message out;
    if (const auto* u = std::get_if<msg::User>(&m)) {
      out.role = client::Message::Role::User;
      out.text = u->text;
    } else if (const auto* a = std::get_if<msg::Assistant>(&m)) {
      out.role = client::Message::Role::Assistant;
      out.text = a->text;
      for (const auto& c : a->calls) {
        // Arguments that were not JSON were kept as their text: they go back as {}.
        auto parsed = json::parse(c.arguments);
        // JSON that is not an object, such as an array or a number, is also replaced by {}.
        Json args = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
        out.calls.push_back(client::ToolCall{c.id, c.name, std::move(args), c.signature});
      }
      out.reasoning = a->reasoning;
    } else {
      out.role = client::Message::Role::Tool;
      for (const auto& r : std::get<msg::Tool>(m).replies)
        out.replies.push_back(client::ToolReply{r.call_id, r.name, r.result});
    }
    req.messages.push_back(std::move(out));
  }
  // These names come back in the model's calls, and absorb_hits() compares against search_notes,
  // so a rename must be made in both places.
  if (turn.tools) {
    req.tools.push_back(
        {"search_web", "搜索网页，补充术语、专有名词或时效信息。query 要短。", search_schema()});
    req.tools.push_back({"search_notes", "在用户的 Tovix 笔记里检索相关片段。query 要短。", search_schema()});
  }
  return req;
}

event::Failed friendly(const client::Error& error, const std::vector<std::string>& secrets, bool official) {
  using Kind = client::Error::Kind;
  switch (error.kind) {
    case Kind::HttpStatus:
      return http::model_failure(error.status, error.body, secrets, official);
    case Kind::HttpClient:
      // A failed connection gets the same text as a time-out; other client failures are shown as
      // an unavailable network.
      return {net::with_cause(error.timeout || error.connect ? "网络超时，稍后再试" : "网络不可用，稍后再试",
                              error.cause)};
    case Kind::Provider:
      return http::model_failure(std::nullopt, error.value.dump(), secrets, official);
    case Kind::Stream:
      return {error.timeout ? "网络超时，稍后再试" : "模型连接中断，稍后再试"};
    case Kind::TooLarge:
      return {"模型请求失败"};
    case Kind::Module:
      return {error.text};
    case Kind::Other:
      break;
  }
  // The error's own text is shown only if it has at most 80 characters and no *** after scrubbing.
  // A text of 81 characters gives the general message instead.
  std::string shown = http::scrub(error.text, secrets);
  if (text::char_count(shown) <= 80 && shown.find("***") == std::string::npos) return {std::move(shown)};
  return {"模型请求失败"};
}

namespace {

// What the reply may echo and the user must never see: the provider's key, or the
// token as given and as sent.
http::Secrets secrets_for(const ServiceTarget& target, std::string_view token) {
  if (target.provider_key) return {*target.provider_key};
  http::Secrets secrets{std::string(token)};
  // A token given with spaces around it is sent trimmed, so both forms are listed; if trimming
  // changes nothing, one entry is enough.
  if (std::string_view sent = text::trim(token); sent != token) secrets.emplace_back(sent);
  return secrets;
}

// Reads the stream to its end, passing text and reasoning on as events.
std::expected<Completion, event::Failed> read_answer(client::Stream& stream, const Turn& turn,
                                                     const http::Secrets& secrets, bool official,
                                                     std::stop_token stop) {
  const ReadLimits& limits = turn.limits;
  std::string buffer;
  // Set by the first text, reasoning or tool call chunk, and never reset; it selects the read
  // limit and the time-out message.
  bool content = false;
  for (;;) {
    if (stop.stop_requested()) return std::unexpected(event::Failed{});
    // The limit applies to each read, not to the whole answer. By default the wait is 60 seconds
    // until content begins and 90 seconds for every read after that, so a steady stream may run
    // much longer.
    auto next = stream.next(content ? limits.after_content : limits.before_content, stop);
    switch (next.status) {
      case client::Stream::Status::Stopped:
        return std::unexpected(event::Failed{});
      case client::Stream::Status::TimedOut:
        // Text already streamed is kept and marked cut, so the model loop can ask the model to go
        // on from there.
        if (!buffer.empty()) return partial(std::move(buffer), true);
        return std::unexpected(
            event::Failed{content ? "模型响应中断，稍后再试" : "模型太久没有响应，稍后再试"});
      case client::Stream::Status::Closed:
        // Here cut stays false, so the text received before the close is taken as the whole
        // answer.
        if (!buffer.empty()) return partial(std::move(buffer), false);
        return std::unexpected(event::Failed{"模型没有返回内容"});
      case client::Stream::Status::Ready:
        break;
    }
    auto& ev = *next.event;
    if (auto* chunk = std::get_if<client::TextChunk>(&ev)) {
      content = true;
      if (!chunk->text.empty()) {
        // The buffer takes its copy before the chunk's text is moved into the event.
        buffer += chunk->text;
        turn.events.send(event::Delta{std::move(chunk->text)});
      }
    } else if (std::holds_alternative<client::ReasoningChunk>(ev)) {
      content = true;
      // The event carries no reasoning text, only the sign that the model is thinking.
      turn.events.send(event::Thinking{});
    } else if (std::holds_alternative<client::ToolCallChunk>(ev)) {
      // The pieces are not collected here; the complete calls come with End.
      content = true;
    } else if (auto* end = std::get_if<client::End>(&ev)) {
      return finished(std::move(*end), std::move(buffer));
    } else if (auto* err = std::get_if<client::Error>(&ev)) {
      using Kind = client::Error::Kind;
      // Only a transport failure keeps the partial text. An error from the provider fails the call
      // even after text has been streamed.
      if (!buffer.empty() && (err->kind == Kind::HttpClient || err->kind == Kind::Stream))
        return partial(std::move(buffer), true);
      return std::unexpected(friendly(*err, secrets, official));
    }
    // Start and thought-signature chunks change nothing here.
  }
}

}  // namespace

std::expected<Completion, event::Failed> complete(const Turn& turn, std::stop_token stop) {
  if (const auto* provider = turn.model.third_party(); provider && !has_key(*provider)) {
    turn.events.send(event::Status{"正在从 Tovix 取回模型密钥…"});
    // Whatever the sync says, the key is read again below.
    (void)sync::run(std::string(turn.token), config::generation(), true);
  }
  auto target = target_for(turn.model, turn.token);
  if (!target) return std::unexpected(std::move(target.error()));
  const http::Secrets secrets = secrets_for(*target, turn.token);

  client::Options options;
  options.max_tokens = kMaxOutputTokens;
  // read_answer() relies on this capture: without it End would bring no tool calls or reasoning,
  // and nothing else here gathers them.
  options.capture_text = options.capture_reasoning = options.capture_tool_calls = true;
  auto stream = client::CLIENT().stream(target->target, build_request(turn), options);
  if (!stream) return std::unexpected(friendly(stream.error(), secrets, target->official));
  return read_answer(**stream, turn, secrets, target->official, stop);
}

}  // namespace qv::ai::backend
