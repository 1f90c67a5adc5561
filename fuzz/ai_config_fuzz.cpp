// ai-config.json: the strict reading and the written form.
#include "ai/config/store.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::ai::config;
  const auto store = parse_store(qv::fuzz::text(data, size));
  if (!store) return 0;
  (void)summary_message(*store);
  const auto written = serialize(*store);
  if (!written) return 0;
  qv::fuzz::expect(parse_store(*written).has_value(), "a written store reads again");
  return 0;
}
