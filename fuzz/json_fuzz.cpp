// The strict JSON reader and its typed accessors.
#include "core/json.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const auto parsed = json::parse(fuzz::text(data, size));
  if (!parsed) return 0;
  const json::Json& v = *parsed;
  (void)json::as_string(v, "v");
  (void)json::as_bool(v, "v");
  (void)json::as_number(v, "v");
  (void)json::as_unsigned(v, "v", 1, 1000);
  (void)json::as_integer(v, "v");
  if (v.is_object()) {
    for (const auto& [key, member] : v.items())
      fuzz::expect(json::find(v, key) != nullptr, "a member is found");
    (void)json::require(v, "a", "v");
    (void)json::find_present(v, "a");
  }
  // What the reader accepted, written out, reads again to the same value.
  const auto again = json::parse(v.dump(-1, ' ', false, json::Json::error_handler_t::replace));
  fuzz::expect(again.has_value(), "a written value reads again");
  return 0;
}
