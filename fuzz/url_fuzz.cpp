// Provider base URLs: any text, any provider kind.
#include <array>

#include "ai/url/url.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::ai::url;
  static constexpr std::array<std::string_view, 4> kSdks{"openai", "anthropic", "gemini", "other"};
  const auto [choice, base] = qv::fuzz::choose(qv::fuzz::text(data, size));
  const std::string_view sdk = kSdks[choice % kSdks.size()];
  (void)has_http(base);
  const auto canonical = normalize_base_url(sdk, base);
  if (!canonical) return 0;
  const auto endpoint = endpoint_base(sdk, base);
  qv::fuzz::expect(endpoint && endpoint->ends_with('/'), "an endpoint base ends in one slash");
  return 0;
}
