#pragma once
// A secret split by characters that show as nothing, as a server could send it
// back, and the check that a shown text gives none of it away.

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

}  // namespace qv::test
