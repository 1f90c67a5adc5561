// The AI gateway's replies: an error status with its body, or the reply
// envelope under any other status. Whatever the server sends, no text shown to
// the user holds the user's token or a run that looks like a credential, not
// even once the characters that do not show are dropped; and a successful
// envelope gives its data unchanged. Input: a status byte, the token, a NUL,
// the body.
#include <algorithm>

#include "ai/http/detail/reply.h"
#include "core/json.h"
#include "core/text.h"
#include "fuzz.h"

namespace {

using namespace qv::ai::http;
using qv::fuzz::expect;

// Tokens are base64url pieces joined by dots.
bool token_like(std::string_view s) {
  return s.size() >= 8 && std::all_of(s.begin(), s.end(), [](char c) {
           return qv::text::is_ascii_alpha(c) || qv::text::is_ascii_digit(c) || c == '-' || c == '_' ||
                  c == '.';
         });
}

void check_shown(std::string_view shown, std::string_view token) {
  for (const std::string& text : {std::string(shown), qv::text::without_invisible(shown)}) {
    expect(text.find(token) == std::string::npos, "the token is never shown");
    const std::string lower = qv::text::ascii_lower(text);
    for (const char* marker : {"sk-", "api_key", "api-key", "bearer "})
      expect(lower.find(marker) == std::string::npos, "nothing shown looks like a key");
    expect(text.find("eyJ") == std::string::npos, "nothing shown looks like a web token");
  }
}

void check_error(const CallError& e, std::string_view token) {
  check_shown(e.text(), token);
  check_shown(CallError::for_sync(e), token);
  check_shown(CallError::for_search(e, "网页搜索"), token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [choice, rest] = qv::fuzz::choose(qv::fuzz::text(data, size));
  const auto [token, body] = qv::fuzz::split(rest);
  if (!token_like(token)) return 0;
  if (choice & 1) {
    check_error(detail::from_status(400 + (choice >> 1), body, token), token);
    return 0;
  }
  const auto reply = detail::from_envelope(body, token);
  if (!reply) {
    check_error(reply.error(), token);
    return 0;
  }
  // Data comes back unchanged: the member `data` of a reply, null for an
  // envelope without it, else the whole reply.
  const auto parsed = qv::json::parse(body);
  expect(parsed.has_value(), "only a JSON reply succeeds");
  const qv::json::Json* data_member = parsed->is_object() ? qv::json::find(*parsed, "data") : nullptr;
  const qv::json::Json* code = parsed->is_object() ? qv::json::find(*parsed, "code") : nullptr;
  if (code && code->is_string()) expect(*code == "000000", "only the success code succeeds");
  if (data_member)
    expect(*reply == *data_member, "a reply gives its data");
  else if (code && code->is_string())
    expect(reply->is_null(), "a successful envelope without data gives null");
  else
    expect(*reply == *parsed, "a reply without an envelope is taken whole");
  return 0;
}
