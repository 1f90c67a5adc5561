// Provider base URLs: any text, every provider kind and an id no kind names.
#include "ai/provider/kinds.h"
#include "ai/url/url.h"
#include "fuzz.h"

// Pairs the base text with a provider id and requires that a base the normaliser accepts also
// gives an endpoint base.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::ai::url;
  const auto kinds = qv::ai::provider::kinds();
  const auto [choice, base] = qv::fuzz::choose(qv::fuzz::text(data, size));
  // The extra slot stands for the unknown id: with 5 kinds, choice 11 gives 5, which is past the
  // table.
  const std::size_t pick = choice % (kinds.size() + 1);
  const std::string_view sdk = pick < kinds.size() ? kinds[pick].sdk_id : "other";
  (void)has_http(base);
  const auto canonical = normalize_base_url(sdk, base);
  if (!canonical) return 0;
  const auto endpoint = endpoint_base(sdk, base);
  qv::fuzz::expect(endpoint && endpoint->ends_with('/'), "an endpoint base ends in one slash");
  return 0;
}
