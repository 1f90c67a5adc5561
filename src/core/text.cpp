/*
 * Walks UTF-8 text one code point at a time through ICU and builds trimming, counting, cutting,
 * cleaning and search folding on that walk. Forward loops go through next(), while trim_end() goes
 * backwards through prev(); both move a byte offset that the caller owns. A malformed sequence
 * comes back negative and the caller decides: trimming stops there, counting takes it as one
 * character, decoding puts U+FFFD in its place. The trim functions and take_chars() return views
 * into the caller's bytes, which must outlive the result.
 */
#include "core/text.h"

#include <fmt/format.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace qv::text {
namespace {

// Decodes the code point at `i` and advances; negative for an invalid sequence.
UChar32 next(std::string_view s, std::size_t& i) {
  UChar32 c;
  // ICU's macros index with int32_t, so offsets and sizes must fit in 31 bits. The caller must
  // have checked i < s.size(), since U8_NEXT reads a byte at once.
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// Position after the last code point of s[0, end) and that code point.
UChar32 prev(std::string_view s, std::size_t& end) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(end);
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
  end = static_cast<std::size_t>(pos);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (next(s, i) < 0) return false;
  }
  return true;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is room enough and the loop does
  // not reallocate.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c = next(s, i);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  uint8_t buf[4];
  int32_t n = 0;
  UBool error = false;
  // Surrogates and values above 0x10FFFF set `error`, and U+FFFD is written instead: 0xD800 gives
  // EF BF BD.
  U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
std::string without_invisible(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : to_u32(s)) {
    const auto cp = static_cast<UChar32>(c);
    const auto type = u_charType(cp);
    // Tab and line feed are controls, so "a\tb" becomes "ab", while a plain space stays. The
    // property test adds characters of other categories, such as the variation selector U+FE0F,
    // which is a mark.
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
        u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
      continue;
    append_utf8(out, c);
  }
  return out;
}

namespace {

bool is_invisible(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
         u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool is_mark(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// Whether `c` is dropped before or after its decomposition.
bool folds_to_nothing(UChar32 c) { return is_mark(c) || is_invisible(c) || u_isUWhiteSpace(c); }

}  // namespace

Folded fold_for_search(std::string_view s) {
  Folded out;
  out.text.reserve(s.size());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  // One code point may push several entries with the same byte range: the ligature U+FB01 at byte
  // 0 gives 'f' and 'i', both with at 0 and end 3. The three containers grow together, so one
  // index serves them all.
  const auto push = [&](UChar32 c, std::size_t at, std::size_t end) {
    out.text.push_back(static_cast<char32_t>(c));
    out.at.push_back(at);
    out.end.push_back(end);
  };
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    UChar32 c = next(s, i);
    if (c < 0) c = 0xFFFD;
    if (c < 0x80) {
      // The common case, without ICU's round trip.
      if (c > 0x20 && c != 0x7F) push(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c, at, i);
      continue;
    }
    // The same test runs again on the result below, because decomposition can bring out marks: "é"
    // becomes e and U+0301, and the e alone is kept.
    if (folds_to_nothing(c)) continue;
    icu::UnicodeString folded(c);
    // Without a usable normalizer the code point is still case folded, just not decomposed.
    if (U_SUCCESS(status)) {
      UErrorCode err = U_ZERO_ERROR;
      icu::UnicodeString decomposed = nfkd->normalize(folded, err);
      if (U_SUCCESS(err)) folded = decomposed;
    }
    folded.foldCase();
    for (int32_t k = 0; k < folded.length();) {
      const UChar32 d = folded.char32At(k);
      k += U16_LENGTH(d);
      if (!folds_to_nothing(d)) push(d, at, i);
    }
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    UChar32 c = next(s, j);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t j = end;
    UChar32 c = prev(s, j);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = j;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next(s, i);
  return s.substr(0, i);
}

std::string to_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  return to_utf8(to_u32(s));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += c;
    }
  }
  return out + "\"";
}

}  // namespace qv::text
