// The answer layout: blocks, runs and wrap units of any text, valid UTF-8 or not.
#include <string>

#include "explain_text/layout.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::explain_text;
  const std::string_view display = qv::fuzz::text(data, size);
  (void)layout(display);
  std::string joined;
  for (const auto& unit : wrap_units(display)) joined += unit;
  qv::fuzz::expect(joined == display, "wrap units join to the text");
  return 0;
}
