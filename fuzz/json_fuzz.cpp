// The strict JSON reader and its typed accessors: what it accepts writes out
// and reads back as the same value, the depth limit holds to the level, and
// each accessor agrees with the value's JSON type.
#include <algorithm>
#include <cstddef>

#include "core/json.h"
#include "fuzz.h"

namespace {

using qv::json::Json;

// Levels of containers: a scalar has none, [] has one.
std::size_t depth(const Json& v) {
  if (!v.is_structured()) return 0;
  std::size_t inner = 0;
  for (const auto& member : v) inner = std::max(inner, depth(member));
  return inner + 1;
}

std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::strict); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv;
  const std::string_view bytes = fuzz::text(data, size);
  const auto parsed = json::parse(bytes);
  if (!parsed) return 0;
  const Json& v = *parsed;

  fuzz::expect(json::as_string(v, "v").has_value() == v.is_string(), "as_string takes exactly strings");
  fuzz::expect(json::as_bool(v, "v").has_value() == v.is_boolean(), "as_bool takes exactly booleans");
  fuzz::expect(json::as_number(v, "v").has_value() == v.is_number(), "as_number takes exactly numbers");
  if (const auto n = json::as_unsigned(v, "v", 1, 1000))
    fuzz::expect(v.is_number_unsigned() && *n >= 1 && *n <= 1000 && v.get<std::uint64_t>() == *n,
                 "as_unsigned gives a whole number within its bounds");
  if (const auto n = json::as_integer(v, "v"))
    fuzz::expect(
        v.is_number_integer() && (v.is_number_unsigned() ? v.get<std::uint64_t>() == std::uint64_t(*n)
                                                         : v.get<std::int64_t>() == *n),
        "as_integer gives the integer as written");
  if (v.is_object()) {
    for (const auto& [key, member] : v.items())
      fuzz::expect(json::find(v, key) != nullptr, "a member is found");
    const Json* present = json::find_present(v, "a");
    fuzz::expect(present == nullptr || !present->is_null(), "find_present never gives null");
    fuzz::expect(json::require(v, "a", "v").has_value() == (json::find(v, "a") != nullptr),
                 "require fails exactly for a missing member");
  }

  // The reader takes only valid UTF-8, so writing strictly cannot fail, and
  // what it writes reads again to the same value and the same text.
  const std::string written = compact(v);
  const auto again = json::parse(written);
  fuzz::expect(again.has_value(), "a written value reads again");
  fuzz::expect(*again == v, "a written value reads as the same value");
  fuzz::expect(compact(*again) == written, "writing a read value gives the same text");

  // The depth limit admits exactly its number of levels.
  const std::size_t levels = depth(v);
  fuzz::expect(levels <= json::kMaxDepth, "nothing deeper than the limit is accepted");
  fuzz::expect(json::parse(bytes, {.max_depth = levels}).has_value(), "a value at the limit is accepted");
  if (levels > 0)
    fuzz::expect(!json::parse(bytes, {.max_depth = levels - 1}).has_value(),
                 "one level over the limit fails");
  return 0;
}
