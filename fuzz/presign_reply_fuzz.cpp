// The upload server's reply to the presign request. Whatever it sends, the
// audio goes only to the http or https address a "000000" reply names as its
// data.url, and anything else is a failure with a text to show. The input is
// the reply's body.
#include "core/json.h"
#include "core/text.h"
#include "fuzz.h"
#include "meeting/upload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv::fuzz::expect;
  const std::string_view body = qv::fuzz::text(data, size);
  const auto target = qv::meeting::upload::read_presign_reply(body);
  if (!target) {
    expect(!target.error().network, "a reply is never a network failure");
    expect(!qv::meeting::upload::friendly(target.error()).empty(), "a failure has a text to show");
    return 0;
  }
  const std::string lower = qv::text::ascii_lower(std::string_view(*target).substr(0, 8));
  expect(lower.starts_with("http://") || lower.starts_with("https://"), "the target is a web address");
  const auto reply = qv::json::parse(body);
  expect(reply && reply->is_object(), "a target comes from a JSON object");
  const auto* code = qv::json::find(*reply, "code");
  expect(code && code->is_string() && *code == "000000", "a target comes only with the success code");
  const auto* reply_data = qv::json::find(*reply, "data");
  const auto* url = reply_data && reply_data->is_object() ? qv::json::find(*reply_data, "url") : nullptr;
  expect(url && url->is_string() && *url == *target, "the target is data.url unchanged");
  return 0;
}
