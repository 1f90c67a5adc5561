/*
 * Sends one request per operation to the note service and turns the reply into data or into one
 * message for the user. The network operations go through call, which trims the token, sends the
 * request and hands status and body to read_reply; that one settles the HTTP status and leaves the
 * JSON envelope to unwrap. Each operation then picks what it needs from the unwrapped data. The
 * token is passed down as far as unwrap because it is needed twice: to authorise the request, and
 * to be kept out of the messages. Only user_id works without a request, from the token's own text.
 */
#include "tovix/tovix.h"

#include <fmt/format.h>

#include "ai/http/http.h"
#include "core/base64.h"
#include "core/endpoints.h"
#include "core/json.h"
#include "core/text.h"
#include "net/http.h"

namespace qv::tovix {
namespace {

using namespace std::chrono_literals;

constexpr auto kShortCall = 20s;
// Thirty minutes, because create_meeting_note blocks in a single call until the service has
// answered; its stop token can end the wait sooner.
constexpr auto kMeetingCall = 1800s;
constexpr const char* kTokenRejected = "Tovix Token 无效或已过期";

// A service message longer than this is cut: a card has no room for pages.
constexpr std::size_t kMaxShownChars = 200;

// A non-object, a missing key, a value of another type and an empty string all give nothing, so
// callers need one test. Blanks count as content here, unlike in trimmed_text: " " comes back
// unchanged.
std::optional<std::string> nonempty_string(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// A reply without `data` gives JSON null, not a failure, so callers test is_object() before they
// look for a member.
Json data_of(const Json& reply) {
  if (reply.is_object()) {
    if (const auto it = reply.find("data"); it != reply.end()) return *it;
  }
  return nullptr;
}

// The reply's `msg` as it may be shown: checked as the gateway's messages are,
// so that neither the user's token nor anything that looks like a credential
// reaches the screen, and cut to what a card can hold.
std::optional<std::string> shown_message(const Json& reply, const ai::http::Secrets& secrets) {
  const auto msg = nonempty_string(reply, "msg");
  if (!msg) return std::nullopt;
  // A message that does not pass is dropped whole, and the caller falls back on its own wording.
  const auto checked = ai::http::checked_message(*msg, secrets);
  if (!checked) return std::nullopt;
  return ai::http::shown_piece(*checked, {}, kMaxShownChars);
}

// The envelope rules; `status` is set for an error status, which words a reply
// without a string code differently.
Result<Json> unwrap(const Json& reply, std::optional<long> status, std::string_view token) {
  const ai::http::Secrets secrets{std::string(token)};
  // find is called on an object only; for any other reply the end iterator stands in, and the next
  // test asks is_object() again before using it.
  const auto code_it = reply.is_object() ? reply.find("code") : reply.end();
  if (reply.is_object() && code_it != reply.end() && code_it->is_string()) {
    const auto& code = code_it->get_ref<const std::string&>();
    // A string code outranks the HTTP status: with "000000" the data is returned even when
    // `status` is set.
    if (code == "000000") return data_of(reply);
    if (code == "000001") return fail(kTokenRejected);
    return fail(fmt::format("{}（{}）", shown_message(reply, secrets).value_or("请求失败"),
                            ai::http::shown_code(code, secrets)));
  }
  if (status) {
    if (auto msg = shown_message(reply, secrets)) return fail(std::move(*msg));
    return fail(fmt::format("请求失败（{}）", *status));
  }
  // No string code and no error status counts as success: {"data": 5} gives 5, and a numeric code
  // beside it is not looked at.
  return data_of(reply);
}

// `no_reply`, when given, learns whether the request got no HTTP reply at all.
Result<Json> call(Caller caller, const std::string& method, std::string_view path, std::string_view token,
                  const Json* body, std::chrono::milliseconds timeout, bool* no_reply = nullptr,
                  std::stop_token stop = {}) {
  // A blank token ends here, before any request, and leaves `no_reply` untouched.
  const std::string_view trimmed = text::trim(token);
  if (trimmed.empty()) return fail("还没有配置 Tovix Token");

  net::Request req;
  req.method = method;
  req.url = api_base() + std::string(path);
  req.timeout = timeout;
  req.stop = std::move(stop);
  req.headers = {{"Accept", "application/json"}, {"Authorization", std::string(trimmed)}};
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    // Invalid UTF-8 in the body is replaced instead of making dump throw.
    req.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  auto reply = net::exchange(req);
  if (!reply) {
    // Only ever set to true, so the caller must start it at false. An error status or an
    // unreadable body is still a reply and leaves it alone.
    if (no_reply) *no_reply = true;
    if (reply.error().kind == net::HttpError::Kind::Module) return fail(reply.error().detail);
    if (caller == Caller::Fetch) return fail("网络不可用");
    return fail(fmt::format("网络不可用：{}", net::describe(reply.error())));
  }
  return read_reply(caller, reply->status, reply->body, trimmed);
}

// The id becomes part of the URL path, so characters that could change the path, such as "/" or
// "?", are refused. "12ab-9F" passes; length and grouping are not checked.
bool valid_note_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

// The trimmed string member when it is not blank.
std::optional<std::string> trimmed_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const std::string_view t = text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// 401, 403 and 404 are settled before the body is parsed, so whatever the body says has no
// influence on their messages.
Result<Json> read_reply(Caller caller, long status, std::string_view body, std::string_view token) {
  if (status == 401 || status == 403) return fail(kTokenRejected);
  if (status == 404)
    return fail(caller == Caller::Fetch ? "没有找到这篇笔记" : "Tovix 服务端还不支持这个功能");
  auto parsed = json::parse(body);
  if (status >= 400) {
    // An error page that is not JSON becomes an object with a `msg`, so that unwrap handles it
    // like a message of the service: a 502 with HTML ends as "请求失败（502）".
    if (!parsed) parsed = Json{{"msg", fmt::format("请求失败（{}）", status)}};
    return unwrap(*parsed, status, token);
  }
  // The parser's message quotes the bytes it last read, which may be the token.
  if (!parsed)
    return fail(fmt::format(
        "Failed to read JSON: {}",
        ai::http::scrub(text::without_invisible(parsed.error().message()), {std::string(token)})));
  return unwrap(*parsed, std::nullopt, token);
}

// A blank `contentMd` counts as absent: {"contentMd": " ", "text": "a"} gives the body "a". JSON
// null, as data_of may return, ends in the failure for a missing body.
Result<Note> read_note(const Json& data) {
  auto body = trimmed_text(data, "contentMd");
  if (!body) body = trimmed_text(data, "text");
  if (!body) return fail("这篇笔记没有正文");
  return Note{trimmed_text(data, "title").value_or("笔记"), std::move(*body)};
}

std::string api_base() { return endpoints().gateway + "/api/openapi"; }

Result<Json> post_within(std::string_view path, std::string_view token, const Json& body,
                         std::chrono::milliseconds timeout) {
  return call(Caller::Post, "POST", path, token, &body, timeout);
}

Result<Note> fetch_note(std::string_view token, std::string_view note_id) {
  if (!valid_note_id(note_id)) return fail("笔记编号无效");
  auto data = call(Caller::Fetch, "GET", "/note/" + std::string(note_id), token, nullptr, kShortCall);
  if (!data) return std::unexpected(std::move(data.error()));
  return read_note(*data);
}

// Runs the smallest search, one result at most, and discards what it finds. A network failure is
// reported as a failure too, so a failure alone does not prove the token bad.
Result<void> verify_token(std::string_view token) {
  const Json body{{"keywords", Json::array({"quorvane"})}, {"limit", 1}};
  auto r = post_within("/search", token, body, kShortCall);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

std::expected<std::string, NoteFailure> create_meeting_note(std::string_view token, const Json& payload,
                                                            std::stop_token stop) {
  bool no_reply = false;
  auto r =
      call(Caller::Post, "POST", "/voice/meeting", token, &payload, kMeetingCall, &no_reply, std::move(stop));
  if (!r) return std::unexpected(NoteFailure{std::move(r.error()), no_reply});
  if (r->is_object()) {
    if (const auto it = r->find("noteId"); it != r->end() && it->is_string()) return it->get<std::string>();
  }
  // The service did answer, so `network` stays false although no note id came back.
  return std::unexpected(NoteFailure{Error("Tovix 返回的结果无效")});
}

Result<void> clip_link(std::string_view token, std::string_view url) {
  auto r = post_within("/link-clip/submit", token, Json{{"url", std::string(url)}}, kShortCall);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->is_object()) {
    // Only the string "failed" is a failure; another status, or data without one, counts as
    // accepted.
    if (const auto it = r->find("status"); it != r->end() && it->is_string() && *it == "failed")
      return fail(fmt::format("剪藏失败：{}", url));
  }
  return {};
}

std::optional<std::string> user_id(std::string_view token) {
  std::string_view t = text::trim(token);
  // "Bearer aaa.bbb.ccc" is reduced to "bbb", the part between the dots. The second dot may be
  // missing, but without the first there is no result.
  if (t.starts_with("Bearer ")) t.remove_prefix(7);
  const auto first = t.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = t.substr(first + 1);
  if (const auto second = payload.find('.'); second != std::string_view::npos)
    payload = payload.substr(0, second);
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  const auto bytes = base64_decode(payload, Base64::UrlUnpadded);
  if (!bytes) return std::nullopt;
  const auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& claims = *parsed;
  const auto it = claims.find("userId");
  if (it == claims.end()) return std::nullopt;
  // A number is turned into its text, so 42 and "42" give the same id.
  if (it->is_number()) return it->dump();
  if (it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace qv::tovix
