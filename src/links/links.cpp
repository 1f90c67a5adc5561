/*
 * Splits a text into tokens at separators and keeps those that read as web addresses. `find_links`
 * decodes the input once so that separators are matched as whole characters, then passes each
 * token through `clean_token` and `link_of`, where `looks_like_host` judges the part before a
 * path, query or fragment. An empty string from `link_of` means no link. Nothing is kept between
 * calls.
 */
#include "links/links.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace qv::links {
namespace {

constexpr std::u32string_view kSeparatorMarks =
    U"\"<>\u2018\u2019\u201C\u201D"                                  // ASCII marks and quotation marks
    U"\u3001\u3002\u300A\u300B\u300C\u300D\u300E\u300F\u3010\u3011"  // 、。《》「」『』【】
    U"\uFF01\uFF08\uFF09\uFF0C\uFF1A\uFF1B\uFF1F";                   // ！（），：；？
constexpr std::u32string_view kTrimStart = U"[{'(`";
constexpr std::u32string_view kTrimEnd = U",.!':;?`";

bool is_separator(char32_t c) {
  return text::is_white_space(c) || (c >= 0x4E00 && c <= 0x9FFF) ||
         kSeparatorMarks.find(c) != std::u32string_view::npos;
}

using text::ascii_lower;
using text::is_ascii_alpha;
using text::is_ascii_digit;

// Only `s` is lowered, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(),
                                                 [](char a, char b) { return ascii_lower(b) == a; });
}

// The text up to the first "#", "/" or "?".
std::string_view host_part(std::string_view s) { return s.substr(0, s.find_first_of("#/?")); }

// Trims both ends by their mark sets, then drops one unbalanced closing bracket
// per pair, so "(see example.com/a)." loses the ")" but "wiki/A_(b)" keeps it.
std::u32string_view clean_token(std::u32string_view token) {
  // Stripping the opening bracket first is what leaves its partner unbalanced: "(example.com/a)"
  // becomes "example.com/a)", with one ")" against no "(", and the ")" goes.
  while (!token.empty() && kTrimStart.find(token.front()) != std::u32string_view::npos)
    token.remove_prefix(1);
  while (!token.empty() && kTrimEnd.find(token.back()) != std::u32string_view::npos) token.remove_suffix(1);
  constexpr std::array<std::pair<char32_t, char32_t>, 3> kPairs{{{U'(', U')'}, {U'[', U']'}, {U'{', U'}'}}};
  for (const auto& [open, close] : kPairs) {
    if (token.empty() || token.back() != close) continue;
    if (std::ranges::count(token, close) > std::ranges::count(token, open)) token.remove_suffix(1);
  }
  return token;
}

// The link a cleaned token gives, or the empty text.
std::string link_of(std::string_view token) {
  if (starts_with_nocase(token, "http://") || starts_with_nocase(token, "https://")) {
    const std::string_view rest = token.substr(token.find("://") + 3);
    return looks_like_host(host_part(rest)) ? std::string(token) : std::string();
  }
  // A bare "example.com" or "notes.txt" is passed over; "and/or" is a candidate, but its host part
  // "and" has no dot.
  const bool candidate = starts_with_nocase(token, "www.") || token.find('/') != std::string_view::npos;
  if (!candidate || !looks_like_host(host_part(token))) return {};
  return "https://" + std::string(token);
}

}  // namespace

bool looks_like_host(std::string_view s) {
  if (const auto at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  const std::string_view h = s.substr(0, s.find(':'));
  if (h == "localhost") return true;
  if (h.find('.') == std::string_view::npos) return false;
  std::string_view last;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = h.find('.', begin);
    const std::string_view label = h.substr(begin, dot == std::string_view::npos ? dot : dot - begin);
    // Refuses "a..b" and a leading or final dot.
    if (label.empty()) return false;
    if (!std::ranges::all_of(label,
                             [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-'; }))
      return false;
    last = label;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  return last.size() >= 2 && std::ranges::all_of(last, is_ascii_alpha);
}

std::vector<std::string> find_links(std::string_view input) {
  std::vector<std::string> found;
  const std::u32string chars = text::to_u32(input);
  std::size_t i = 0;
  while (i < chars.size() && found.size() < kMaxLinks) {
    while (i < chars.size() && is_separator(chars[i])) ++i;
    std::size_t end = i;
    while (end < chars.size() && !is_separator(chars[end])) ++end;
    const std::u32string_view token = clean_token(std::u32string_view(chars).substr(i, end - i));
    // Moved on before the checks, so a token that gives nothing is still passed. After trailing
    // separators the token is empty and the loop ends.
    i = end;
    if (token.empty()) continue;
    std::string link = link_of(text::to_utf8(token));
    // Compared as written, so spellings that differ in case are both kept; a repeat does not count
    // towards the limit.
    if (!link.empty() && std::ranges::find(found, link) == found.end()) found.push_back(std::move(link));
  }
  return found;
}

}  // namespace qv::links
