// Strict base64 and semantic versions: decoding is canonical, and precedence
// is a consistent order.
#include "core/base64.h"
#include "fuzz.h"
#include "update/detail/semver.h"

namespace {
// Reduces a comparison result to -1, 0 or 1, so the antisymmetry check looks at direction alone:
// results of 3 and -1 still count as opposites.
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::update::detail;
  const std::string_view in = qv::fuzz::text(data, size);
  // The "==" test must come before the "=" test, because text ending in two pads also ends in one.
  // Eight characters ending in "==" give 8 / 4 * 3 - 2 = 4 bytes.
  if (const auto bytes = qv::base64_decode(in))
    qv::fuzz::expect(bytes->size() == in.size() / 4 * 3 - (in.ends_with("==")  ? 2
                                                           : in.ends_with('=') ? 1
                                                                               : 0),
                     "canonical base64 decodes to three bytes per four characters");
  const auto [left, right] = qv::fuzz::split(in);
  const auto a = parse_version(left);
  const auto b = parse_version(right);
  if (a) qv::fuzz::expect(compare(*a, *a) == 0, "a version equals itself");
  if (a && b)
    qv::fuzz::expect(sign(compare(*a, *b)) == -sign(compare(*b, *a)), "precedence is antisymmetric");
  return 0;
}
