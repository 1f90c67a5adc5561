// Link finding in selected text: at most ten distinct addresses, each an
// http(s) address whose host passes the host rule, holding no separator, and
// taken from the text as written (a bare host only gains "https://").
#include <set>
#include <string>

#include "core/text.h"
#include "fuzz.h"
#include "links/links.h"

namespace {

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && qv::text::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// The part after the scheme up to the first "#", "/" or "?".
std::string_view host_part(std::string_view link) {
  std::string_view rest = link.substr(link.find("://") + 3);
  return rest.substr(0, std::min(rest.find_first_of("#/?"), rest.size()));
}

bool has_separator(std::string_view link) {
  if (link.find_first_of(" <>\"") != std::string_view::npos) return true;
  for (char32_t c : qv::text::to_u32(link))
    if (qv::text::is_white_space(c) || (c >= 0x4E00 && c <= 0x9FFF)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qv::fuzz::expect;
  const std::string_view input = qv::fuzz::text(data, size);
  const auto links = qv::links::find_links(input);
  // Bytes that are no UTF-8 come out as U+FFFD.
  const std::string text = qv::text::to_valid_utf8(input);
  expect(links.size() <= qv::links::kMaxLinks, "at most ten links");
  expect(std::set<std::string>(links.begin(), links.end()).size() == links.size(), "each link once");
  for (const auto& link : links) {
    expect(starts_with_nocase(link, "http://") || starts_with_nocase(link, "https://"),
           "a link is an http(s) address");
    expect(qv::links::looks_like_host(host_part(link)), "a link's host passes the host rule");
    expect(!has_separator(link), "a link holds no separator");
    const bool as_written = text.find(link) != std::string_view::npos;
    const bool completed =
        link.starts_with("https://") && text.find(link.substr(8)) != std::string_view::npos;
    expect(as_written || completed, "a link is the text as written, or a bare host with https:// before it");
  }
  (void)qv::links::looks_like_host(input);
  return 0;
}
