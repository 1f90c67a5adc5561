// The note service's replies: the envelope under any status, the fetched note,
// and the user id inside a token. The token never shows in a failure text.
#include "fuzz.h"
#include "tovix/tovix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::tovix;
  const auto [choice, body] = qv::fuzz::choose(qv::fuzz::text(data, size));
  static constexpr long kStatuses[] = {200, 201, 400, 401, 404, 429, 500, 502};
  static constexpr std::string_view kToken = "tok-probe-012345";
  const long status = kStatuses[choice % std::size(kStatuses)];
  const auto reply = read_reply(choice & 0x80 ? Caller::Fetch : Caller::Post, status, body, kToken);
  if (!reply) {
    qv::fuzz::expect(reply.error().message().find(kToken) == std::string::npos, "the token never shows");
    return 0;
  }
  (void)read_note(*reply);
  (void)user_id(body);
  return 0;
}
