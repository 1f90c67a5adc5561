// The model configuration's sync reply, as the gateway's envelope data: it is
// read exactly when both row lists are there; every row read has its id, no
// text is left padded, a deleted provider brings no key, and ranks keep the
// sign and whole part of the number sent.
#include <cmath>

#include "ai/sync/sync.h"
#include "core/json.h"
#include "core/text.h"
#include "fuzz.h"

namespace {

using qv::ai::config::Json;
using qv::fuzz::expect;

bool trimmed(std::string_view s) { return qv::text::trim(s) == s; }

// Null means no object or no such key; a key holding JSON null still gives a pointer, so callers
// test the type as well. The pointer refers into the object and is valid only as long as that is.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Counts the rows that could become an entry, as an upper bound for the checks below. The pointer
// must not be null, which holds once both lists are known to be there.
std::size_t objects(const Json* rows) {
  std::size_t n = 0;
  for (const auto& row : *rows) n += row.is_object();
  return n;
}

// The unsigned case comes first because is_number_integer is also true for unsigned values, and
// 9223372036854775808 would not fit the signed read of the second branch.
void check_rank(const Json& v) {
  const std::int64_t rank = qv::ai::sync::read_rank(v);
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    expect(rank == INT64_MAX, "a rank above the range is the largest");
  } else if (v.is_number_integer()) {
    expect(rank == v.get<std::int64_t>(), "a whole rank in range is kept");
  } else if (v.is_number()) {
    const double d = v.get<double>();
    // Below this bound, just under 2^53, a whole number converts to double exactly, so the
    // difference is only the dropped fraction: -2.7 read as -2 is off by 0.7.
    if (std::fabs(d) < 9.0e15) {
      expect(std::fabs(d - static_cast<double>(rank)) < 1.0, "a fractional rank keeps its whole part");
      // Zero is allowed for either sign, since 0.4 and -0.4 both lose everything but their
      // fraction.
      expect(rank == 0 || (rank > 0) == (d > 0), "a rank keeps its sign");
    } else {
      expect((d > 0 && rank > 0) || (d < 0 && rank < 0), "a huge rank keeps its sign");
    }
  } else {
    expect(rank == 0, "a rank that is no number is 0");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = qv::json::parse(qv::fuzz::text(data, size));
  if (!parsed) return 0;
  const Json& v = *parsed;
  // The whole input is tried as a rank too, so a bare number reaches the rank reader without any
  // rows around it.
  check_rank(v);
  const auto result = qv::ai::sync::parse_sync(v);
  const Json* providers = member(v, "providers");
  const Json* models = member(v, "models");
  const bool lists = providers && providers->is_array() && models && models->is_array();
  expect(result.has_value() == lists, "a reply is read exactly when it holds both row lists");
  // Past this point both lists are known to be arrays, so the pointers are followed without
  // further tests.
  if (!result) return 0;

  expect(result->providers.size() <= objects(providers), "at most one provider per row");
  for (const auto& p : result->providers) {
    expect(!p.id.empty() && trimmed(p.id) && trimmed(p.name) && trimmed(p.base_url) &&
               trimmed(p.sdk_provider_id),
           "a provider has an id and no padded text");
    expect(!p.api_key || (!p.deleted && !p.api_key->empty() && trimmed(*p.api_key)),
           "only a provider that stays brings a key, and never a blank one");
  }
  expect(result->models.size() <= objects(models), "at most one model per row");
  for (const auto& m : result->models)
    expect(!m.id.empty() && trimmed(m.id) && trimmed(m.provider_id) && trimmed(m.model_id) &&
               trimmed(m.display_name),
           "a model has an id and no padded text");
  for (const auto& c : result->configs)
    expect(!c.key.empty() && trimmed(c.key), "a configuration entry has a key");
  const Json* time = member(v, "serverTime");
  // A serverTime of another type, such as a number, must leave the time unset.
  expect(result->server_time.has_value() == (time && time->is_string()), "the server time is read when sent");

  // Ranks are checked on the raw rows, including those the reader dropped; a row that is no object
  // gives no member and is skipped.
  for (const auto* rows : {providers, models})
    for (const auto& row : *rows)
      if (const Json* rank = member(row, "sortRank")) check_rank(*rank);
  return 0;
}
