// settings.json: the strict reading, the cleaning and the written form.
#include "fuzz.h"
#include "settings/settings.h"

// Takes the input through parse, clean, write and parse again, comparing the two cleaned values.
// Text the reader refuses, or settings the writer refuses, end the run early with nothing to
// compare.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::settings;
  auto read = parse_file_text(qv::fuzz::text(data, size));
  if (!read) return 0;
  const Settings clean = Settings::sanitized(*read);
  qv::fuzz::expect(Settings::sanitized(clean) == clean, "cleaning settles at once");
  const auto written = to_file_text(clean);
  if (!written) return 0;
  const auto again = parse_file_text(*written);
  qv::fuzz::expect(again && *again == clean, "written settings read back the same");
  return 0;
}
