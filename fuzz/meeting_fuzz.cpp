// meeting.json: strict reading, the written form and the subtitle of any start.
#include "fuzz.h"
#include "meeting/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::meeting::store;
  const auto meeting = parse(qv::fuzz::text(data, size));
  if (!meeting) return 0;
  (void)meeting->subtitle();
  const auto again = parse(serialize(*meeting));
  qv::fuzz::expect(again && *again == *meeting, "a written record reads back the same");
  return 0;
}
