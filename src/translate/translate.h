#pragma once
// Client of the maker's translation endpoint. The target language is chosen
// locally from the scripts of the text's letters: a text already in the primary
// language goes to the secondary one, every other text to the primary one.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::translate {

// Letters of a text by script class (each letter counts in at most one class).
struct LetterCounts {
  std::size_t total = 0;
  std::size_t han = 0;
  std::size_t kana = 0;
  std::size_t hangul = 0;
  std::size_t latin = 0;
};

LetterCounts count_letters(std::string_view text);

// "ja", "ko", "zh", or nothing.
std::optional<std::string> detect_language(const LetterCounts& counts);

// The language code the text goes to.
std::string target_language(std::string_view text, std::string_view primary, std::string_view secondary);

// Translates `text` into the primary or the secondary language, chosen by the
// scripts of its letters. Errors are Chinese messages meant for the user.
Result<std::string> translate(std::string_view text, std::string_view primary, std::string_view secondary);

// The translation in the endpoint's reply with HTTP `status`, or the failure to show.
Result<std::string> read_reply(long status, std::string_view body);

}  // namespace qv::translate
