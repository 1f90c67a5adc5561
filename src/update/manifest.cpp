#include <algorithm>

#include "core/json.h"
#include "core/text.h"
#include "update/feed.h"

namespace qv::update {
namespace {

constexpr const char* kBadManifest = "更新信息格式不对";

bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<std::string> string_field(const json::Json& obj, std::string_view key) {
  auto v = json::require(obj, key, "manifest");
  if (!v) return fail(v.error());
  return json::as_string(**v, key);
}

Result<Manifest> parse(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return fail(doc.error());
  if (auto obj = json::expect_object(*doc, "manifest"); !obj) return fail(obj.error());
  Manifest m;
  for (auto [key, into] : {std::pair{"version", &m.version},
                           {"sha256", &m.sha256},
                           {"file", &m.file},
                           {"signature", &m.signature}}) {
    auto s = string_field(*doc, key);
    if (!s) return fail(s.error());
    *into = std::move(*s);
  }
  auto size = json::require(*doc, "size", "manifest");
  if (!size) return fail(size.error());
  auto n = json::as_unsigned(**size, "size");
  if (!n) return fail(n.error());
  m.size = *n;
  if (const auto* notes = json::find_present(*doc, "notes")) {
    auto s = json::as_string(*notes, "notes");
    if (!s) return fail(s.error());
    m.notes = std::move(*s);
  }
  return m;
}

}  // namespace

Result<Manifest> read_manifest(std::string_view body) {
  auto m = parse(body);
  if (!m) return fail(kBadManifest);
  const bool valid = !text::trim(m->version).empty() && m->sha256.size() == 64 && is_lower_hex(m->sha256) &&
                     valid_file_name(m->file) && m->size >= 1 && m->size <= kMaxPackageSize &&
                     text::char_count(m->notes) <= kMaxNotesChars;
  if (!valid) return fail(kBadManifest);
  return m;
}

}  // namespace qv::update
