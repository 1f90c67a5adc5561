/*
 * Turns the manifest's JSON text into a Manifest in two passes: parse demands the keys and their
 * types, then read_manifest checks the values. A failure in either pass gives the same error text,
 * so callers cannot tell which rule was broken.
 */
#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "update/feed.h"

namespace qv::update {
namespace {

constexpr const char* kBadManifest = "更新信息格式不对";

// True for empty text too; the length test of 64 in read_manifest rules that out.
bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<std::string> string_field(const json::Json& obj, std::string_view key) {
  const json::Json* value = QV_TRY(json::require(obj, key, "manifest"));
  return json::as_string(*value, key);
}

Result<Manifest> parse(std::string_view body) {
  const json::Json doc = QV_TRY(json::parse(body));
  QV_TRY(json::expect_object(doc, "manifest"));
  Manifest m;
  for (auto [key, into] : {std::pair{"version", &m.version},
                           {"sha256", &m.sha256},
                           {"file", &m.file},
                           {"signature", &m.signature}})
    *into = QV_TRY(string_field(doc, key));
  const json::Json* size = QV_TRY(json::require(doc, "size", "manifest"));
  m.size = QV_TRY(json::as_unsigned(*size, "size"));
  // The one optional key: without it, notes stays empty and passes the length check.
  if (const auto* notes = json::find_present(doc, "notes"))
    m.notes = QV_TRY(json::as_string(*notes, "notes"));
  return m;
}

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
  auto m = parse(body);
  if (!m) return fail(kBadManifest);
  // The version is trimmed only for this test and stored as written. A size of 0 is refused,
  // 838'860'800 is still accepted.
  const bool valid = !text::trim(m->version).empty() && m->sha256.size() == 64 && is_lower_hex(m->sha256) &&
                     valid_file_name(m->file) && m->size >= 1 && m->size <= kMaxPackageSize &&
                     text::char_count(m->notes) <= kMaxNotesChars;
  if (!valid) return fail(kBadManifest);
  return m;
}

}  // namespace qv::update
