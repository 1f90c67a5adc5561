/*
 * Posts JSON to the gateway and turns each outcome into data or a CallError, and words model
 * failures for the user. post_json hands replies to from_envelope and error statuses to
 * from_status, which both pass the token on as a secret. Message texts go through short_message
 * and checked_message, codes through shown_code, and all of these rest on scrub, which blanks the
 * secrets out. Whatever fails these checks is replaced by a general text.
 */
#include "ai/http/http.h"

#include "ai/http/detail/reply.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"
#include "net/http.h"

namespace qv::ai::http {
namespace {

// A shorter secret is not searched for, as it could match ordinary words and blank them out of
// messages.
constexpr std::size_t kMinSecretBytes = 8;
constexpr std::size_t kMaxMessageChars = 80;
// Gateway codes are six digits; anything much longer is not a code.
constexpr std::size_t kMaxCodeChars = 16;

using text::ascii_lower;

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

bool looks_like_credential(std::string_view message) {
  const std::string lower = ascii_lower(message);
  // "eyJ" begins the base64url form of every JSON object that opens with a key,
  // so of every JSON Web Token.
  return contains(lower, "sk-") || contains(lower, "api_key") || contains(lower, "api-key") ||
         contains(lower, "bearer ") || contains(message, "eyJ");
}

// Gives none for a non-object or a member of another type, so callers need not check the shape of
// a reply first.
std::optional<std::string> string_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string failed_status(long status) { return fmt::format("请求失败（{}）", status); }

}  // namespace

namespace detail {

// The status decides first, then the body. A 400 whose body mentions "积分" is a credit failure; one
// with a usable message shows it; any other reads "请求失败（400）".
CallError from_status(long status, std::string_view body, std::string_view token) {
  if (status == 404) return CallError::unsupported();
  if (status == 401 || status == 403) return CallError::token();
  if (status == 402) return CallError::credits();
  if (contains(body, "积分")) return CallError::credits();
  if (auto msg = short_message(body, Secrets{std::string(token)})) return CallError::failed(std::move(*msg));
  return CallError::failed(failed_status(status));
}

std::expected<Json, CallError> from_envelope(std::string_view body, std::string_view token) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(CallError::failed("返回的内容无法解析"));
  Json& reply = *parsed;
  // Only a string code marks an envelope. A reply with a numeric code skips this block and yields
  // its "data", or itself when it has none.
  if (const auto code = string_member(reply, "code")) {
    if (*code == "000000") {
      const auto it = reply.find("data");
      return it == reply.end() ? Json(nullptr) : *it;
    }
    if (*code == "000001") return std::unexpected(CallError::token());
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default handler
    // would throw.
    const std::string compact = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The user's token never reaches the user, even when the gateway echoes it.
    const auto msg = short_message(compact, Secrets{std::string(token)});
    // The whole reply is searched as well, because short_message gives nothing for a message that
    // is too long or looks like a credential.
    if ((msg && contains(*msg, "积分")) || contains(compact, "积分"))
      return std::unexpected(CallError::credits());
    const std::string shown = shown_code(*code, Secrets{std::string(token)});
    if (msg) return std::unexpected(CallError::failed(fmt::format("{}（{}）", *msg, shown)));
    return std::unexpected(CallError::failed(fmt::format("请求失败（{}）", shown)));
  }
  if (reply.is_object()) {
    const auto it = reply.find("data");
    if (it != reply.end()) return *it;
  }
  return reply;
}

}  // namespace detail

std::expected<Json, CallError> post_json(const std::string& url, std::string_view token, Json body,
                                         std::chrono::milliseconds timeout, std::stop_token stop) {
  // A view into the caller's token, still used after the request returns, so the token must
  // outlive the call. A blank token fails here without any request.
  const std::string_view trimmed = text::trim(token);
  if (trimmed.empty()) return std::unexpected(CallError::token());

  net::Request req = net::json_post(url, body.dump(-1, ' ', false, Json::error_handler_t::replace));
  req.headers.emplace_back("Authorization", std::string(trimmed));
  req.timeout = timeout;
  req.stop = std::move(stop);
  // The one shared agent of the gateway calls: connections pooled for the run.
  req.shared_connections = true;

  auto reply = net::request(req);
  if (reply) return detail::from_envelope(reply->body, trimmed);
  const net::HttpError& err = reply.error();
  if (err.kind == net::HttpError::Kind::Status) {
    // A status below 400 can also arrive as an error; its body is then read like a normal reply.
    if (err.status >= 400) return std::unexpected(detail::from_status(err.status, err.body, trimmed));
    return detail::from_envelope(err.body, trimmed);
  }
  if (err.kind == net::HttpError::Kind::Timeout) return std::unexpected(CallError::timeout());
  if (err.kind == net::HttpError::Kind::Module) return std::unexpected(CallError::failed(err.detail));
  return std::unexpected(CallError::network(net::cause(err).value_or("")));
}

std::string scrub(std::string_view text, const Secrets& secrets) {
  // A reply may echo the secret in another form (full width, other case,
  // a mark on a letter, spaces inserted) that reads as the secret all the
  // same: both sides are folded, and what matched goes from the text as written.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::optional<text::Folded> folded;
  for (const auto& secret : secrets) {
    if (secret.size() < kMinSecretBytes) continue;
    const std::u32string wanted = text::fold_for_search(secret).text;
    if (wanted.empty()) continue;
    // Folded once, and only when some secret is long enough to be searched for.
    if (!folded) folded = text::fold_for_search(text);
    for (std::size_t hit = folded->text.find(wanted); hit != std::u32string::npos;
         hit = folded->text.find(wanted, hit + wanted.size()))
      spans.emplace_back(folded->at[hit], folded->end[hit + wanted.size() - 1]);
  }
  if (spans.empty()) return std::string(text);
  // Sorting by start lets the loop merge overlapping hits of different secrets. Spans 2–10 and
  // 6–14 give one "***": the second starts before pos 10, so it adds no mark and only moves pos to
  // 14.
  std::ranges::sort(spans);
  std::string out;
  std::size_t pos = 0;
  for (const auto& [from, to] : spans) {
    if (to <= pos) continue;
    if (from >= pos) {
      out.append(text.substr(pos, from - pos));
      out += "***";
    }
    pos = to;
  }
  out.append(text.substr(pos));
  return out;
}

// Scrubs before cutting, since a cut through a secret would leave a part that no longer matches. A
// shortened result has max_chars characters plus the "…".
std::string shown_piece(std::string_view text, const Secrets& secrets, std::size_t max_chars) {
  std::string out = scrub(text, secrets);
  if (text::char_count(out) <= max_chars) return out;
  return std::string(text::take_chars(out, max_chars)) + "…";
}

std::string shown_code(std::string_view code, const Secrets& secrets) {
  // Dropped before the scrubbing: a secret split by a character that shows as
  // nothing would otherwise reach the screen as one readable string.
  const std::string scrubbed = scrub(text::without_invisible(code), secrets);
  if (looks_like_credential(scrubbed)) return "***";
  // The secrets are already gone from the text, so none are passed and this only limits the
  // length.
  return shown_piece(scrubbed, {}, kMaxCodeChars);
}

std::optional<std::string> checked_message(std::string_view message, const Secrets& secrets) {
  const std::string visible = text::without_invisible(message);
  std::string shown = scrub(text::trim(visible), secrets);
  if (shown.empty() || looks_like_credential(shown)) return std::nullopt;
  return shown;
}

std::optional<std::string> short_message(std::string_view text, const Secrets& secrets) {
  // Scrubbed before parsing and again in checked_message, because JSON escapes can hide a secret
  // from the first pass.
  const auto parsed = json::parse(scrub(text, secrets));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& reply = *parsed;
  std::optional<std::string> found;
  if (const auto err = reply.find("error"); err != reply.end()) found = string_member(*err, "message");
  if (!found) found = string_member(reply, "msg");
  if (!found) found = string_member(reply, "message");
  if (!found) return std::nullopt;
  auto message = checked_message(*found, secrets);
  // Too long a message is refused, not cut: 80 characters pass, 81 give none, and the caller uses
  // its general text.
  if (message && text::char_count(*message) > kMaxMessageChars) return std::nullopt;
  return message;
}

// The order of the cases matters: key rejections and 402 go by status alone, then words about
// credit in the body win over the remaining statuses. A 429 whose body says "insufficient" is thus
// reported as a credit problem, not as too many requests.
event::Failed model_failure(std::optional<long> status, std::string_view body, const Secrets& secrets,
                            bool official) {
  const std::string scrubbed = scrub(body, secrets);
  const bool mentions_credits = contains(scrubbed, "积分");
  auto credit_case = [&] {
    if (official || mentions_credits) return event::Failed{"Tovix 积分不足，补充后再试"};
    return event::Failed{"模型提供商拒绝了请求，请检查账户额度"};
  };
  if (status) {
    if (*status == 401 || *status == 403) {
      return {official ? "Tovix Token 无效或已过期" : "模型提供商拒绝了密钥，请在 Tovix 里检查后重新同步",
              true};
    }
    if (*status == 402) return credit_case();
  }
  if (mentions_credits || contains(ascii_lower(scrubbed), "insufficient")) return credit_case();
  if (status) {
    if (*status == 429) return {"请求太频繁或额度用尽，稍后再试"};
    if (*status >= 500 && *status <= 599) return {fmt::format("模型服务暂时不可用（{}），稍后再试", *status)};
  }
  if (auto msg = short_message(scrubbed, secrets)) {
    // The provider's own words carry no kind; one that names a credential is
    // taken as being about the user's key or token.
    const bool credential = contains(*msg, "Token") || contains(*msg, "API Key") || contains(*msg, "密钥");
    // The flag was worked out beforehand, as the message is moved away here.
    return {std::move(*msg), credential};
  }
  return {"模型请求失败"};
}

}  // namespace qv::ai::http
