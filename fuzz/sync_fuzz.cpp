// The model configuration's sync reply, as the gateway's envelope data.
#include "ai/sync/sync.h"
#include "core/json.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = qv::json::parse(qv::fuzz::text(data, size));
  if (!parsed) return 0;
  (void)qv::ai::sync::parse_sync(*parsed);
  (void)qv::ai::sync::read_rank(*parsed);
  return 0;
}
