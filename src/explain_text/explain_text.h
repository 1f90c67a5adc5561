#pragma once
// Turns a model's answer with citation markers into what the card and the
// `explain` subcommand show: numbered chips, plain "[n]" numbers and the cited
// source ids in order of first mention. Also hides the model's echo of the
// selection and finds the passage of a note that a snippet quotes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::explain_text {

// Chips are U+E000, the number in decimal digits, U+E001.
inline constexpr std::string_view kChipOpen = "\uE000";
inline constexpr std::string_view kChipClose = "\uE001";

// A chip that begins at byte `at` of `text`: its digits as written, its number
// (the largest value when the digits say more) and the byte after it.
struct ChipAt {
  std::string_view digits;
  std::uint64_t n = 0;
  std::size_t end = 0;
};
std::optional<ChipAt> chip_at(std::string_view text, std::size_t at);

struct Projected {
  std::string display;  // citations as chips
  std::string plain;    // citations as "[n]"
  // Cited ids, each once, in order of first citation; number n is entry n.
  std::vector<std::string> cited;

  // Adds one citation of `id` at the current end of both texts.
  void cite(const std::string& id);

  friend bool operator==(const Projected&, const Projected&) = default;
};

// `ids` are the run's source ids in order; `streaming` is true while the answer
// is still arriving (an unfinished marker is held back, no automatic chip).
Projected project(std::string_view answer, std::span<const std::string> ids, bool streaming);

// Removes a trailing sources label ("来源：", "Sources:", …) before a chip.
void strip_label(std::string& text);

// The answer without a leading echo of the selection.
std::string visible_answer(std::string_view selection, std::string_view answer);

// Words separated by single spaces; every run of Unicode white space is one space.
std::string norm(std::string_view text);

// Byte range [first, second) of the snippet's passage in the note body.
std::optional<std::pair<std::size_t, std::size_t>> locate_snippet(std::string_view body,
                                                                  std::string_view snippet);

}  // namespace qv::explain_text
