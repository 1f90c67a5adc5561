// Hotkey texts: what parses writes a canonical text that parses to the same key.
#include "fuzz.h"
#include "settings/hotkey_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::settings;
  const std::string_view text = qv::fuzz::text(data, size);
  (void)canonical_hotkey(text, kDefaultTranslateHotkey);
  const auto key = parse_hotkey(text);
  if (!key) return 0;
  (void)format_hotkey(*key);
  const std::string canonical = hotkey_text(*key);
  const auto again = parse_hotkey(canonical);
  qv::fuzz::expect(again.has_value(), "a canonical hotkey parses");
  qv::fuzz::expect(hotkey_text(*again) == canonical, "the canonical text is a fixed point");
  return 0;
}
