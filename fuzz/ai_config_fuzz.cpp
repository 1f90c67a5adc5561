// ai-config.json: the strict reading and the written form. A store that was
// read writes out to a text that reads back as the same store, and writing
// that again gives the same text.
#include "ai/config/store.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::ai::config;
  using qv::fuzz::expect;
  const auto store = parse_store(qv::fuzz::text(data, size));
  if (!store) return 0;
  expect(!store->syncing, "the syncing flag never comes from the file");
  (void)summary_message(*store);
  const auto written = serialize(*store);
  if (!written) return 0;
  const auto again = parse_store(*written);
  expect(again.has_value(), "a written store reads again");
  expect(*again == *store, "a written store reads as the same store");
  const auto rewritten = serialize(*again);
  expect(rewritten.has_value() && *rewritten == *written, "writing a re-read store gives the same text");
  return 0;
}
