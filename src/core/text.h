#pragma once
// Unicode helpers over ICU. "Characters" are Unicode scalar values: text is
// counted, cut and measured by code points, never by bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::text {

bool is_valid_utf8(std::string_view s);

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space (includes U+3000 and U+00A0).
bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// `s` without the characters that show as nothing or next to nothing:
// controls (Cc), format characters (Cf) and the other default-ignorable code
// points. Invalid UTF-8 becomes U+FFFD.
std::string without_invisible(std::string_view s);

// `s` as a search for a secret sees it, so that a secret written in other
// forms is still found: each code point decomposed for compatibility (NFKD,
// which folds full and half widths), marks dropped, case folded, and white
// space, controls and characters that show as nothing dropped. `at[i]` and
// `end[i]` are the bytes of `s` whose code point gave `text[i]`.
struct Folded {
  std::u32string text;
  std::vector<std::size_t> at, end;
};
Folded fold_for_search(std::string_view s);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

std::size_t char_count(std::string_view s);
// The first `n` characters of `s` (all of it when shorter).
std::string_view take_chars(std::string_view s, std::size_t n);

// ASCII classes and case, the same in every locale (URLs, hosts, schemes).
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);

// Invalid UTF-8 sequences replaced by U+FFFD; valid text is returned unchanged.
std::string to_valid_utf8(std::string_view s);

// `s` in double quotes with quotes, backslashes and control characters escaped,
// the debug form used in diagnostics and the printed upload stages.
std::string quoted(std::string_view s);

}  // namespace qv::text
