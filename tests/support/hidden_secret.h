#pragma once
// A secret split by characters that show as nothing, as a server could send it
// back, and the check that a shown text gives none of it away.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// Characters that show as nothing or next to nothing: a zero-width space, a soft
// hyphen, a word joiner, a byte order mark, a next-line control and a
// combining grapheme joiner.
inline const std::vector<std::string>& invisible_characters() {
  static const std::vector<std::string> all{"\u200b", "\u00ad", "\u2060", "\ufeff", "\u0085", "\u034f"};
  return all;
}

// `secret` with `mark` after its first half, or after every character.
inline std::string split_secret(std::string_view secret, std::string_view mark, bool everywhere) {
  std::string out;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    out += secret[i];
    if (everywhere ? i + 1 < secret.size() : i + 1 == secret.size() / 2) out += mark;
  }
  return out;
}

// The longest run of `secret`'s characters that `shown` holds once the
// invisible characters are taken out of it.
inline std::size_t longest_secret_run(std::string shown, std::string_view secret) {
  for (const std::string& mark : invisible_characters()) {
    for (std::size_t at; (at = shown.find(mark)) != std::string::npos;) shown.erase(at, mark.size());
  }
  std::size_t longest = 0;
  for (std::size_t from = 0; from < secret.size(); ++from) {
    for (std::size_t len = longest + 1; from + len <= secret.size(); ++len) {
      if (shown.find(secret.substr(from, len)) == std::string::npos) break;
      longest = len;
    }
  }
  return longest;
}

// A secret written so that it still reads as the secret: each of its ASCII
// characters becomes a piece of text.
struct Disguise {
  const char* name;
  std::string (*piece)(char c);
};

inline const std::vector<Disguise>& disguises() {
  static const std::vector<Disguise> all{
      {"a combining mark on each letter",
       [](char c) {
         return std::string(1, c) + (std::isalpha(static_cast<unsigned char>(c)) ? "\u0301" : "");
       }},
      {"full-width letters",
       [](char c) {
         // U+FF01 onwards mirrors ASCII from '!' on.
         const auto cp = static_cast<char32_t>(0xFF01 + (c - '!'));
         return std::string{static_cast<char>(0xE0 | (cp >> 12)),
                            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                            static_cast<char>(0x80 | (cp & 0x3F))};
       }},
      {"spaces inserted", [](char c) { return std::string(1, c) + " "; }},
      {"an ideographic space inserted", [](char c) { return std::string(1, c) + "\u3000"; }},
      {"upper case", [](char c) { return std::string(1, static_cast<char>(std::toupper(c))); }},
      {"upper case, full width, marked and spaced",
       [](char c) {
         const auto cp = static_cast<char32_t>(0xFF01 + (std::toupper(c) - '!'));
         return std::string{static_cast<char>(0xE0 | (cp >> 12)),
                            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                            static_cast<char>(0x80 | (cp & 0x3F))} +
                "\u0308 ";
       }},
  };
  return all;
}

inline std::string disguised(std::string_view secret, const Disguise& d) {
  std::string out;
  for (char c : secret) out += d.piece(c);
  return out;
}

// The longest run of `secret`'s characters that `shown` holds in disguise `d`.
inline std::size_t longest_disguised_run(std::string_view shown, std::string_view secret, const Disguise& d) {
  std::size_t longest = 0;
  for (std::size_t from = 0; from < secret.size(); ++from) {
    std::string run;
    for (std::size_t len = 1; from + len <= secret.size(); ++len) {
      run += d.piece(secret[from + len - 1]);
      if (shown.find(run) == std::string_view::npos) break;
      longest = std::max(longest, len);
    }
  }
  return longest;
}

}  // namespace qv::test
