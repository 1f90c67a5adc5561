// The citation projection of an answer, streaming and final, and the helpers
// that read chips, echoes and quoted passages: only known sources are cited,
// each once, numbered by first mention, and every helper keeps to its input.
#include <set>
#include <string>
#include <vector>

#include "explain_text/explain_text.h"
#include "fuzz.h"

namespace {

using namespace qv::explain_text;
using qv::fuzz::expect;

void check_projection(std::string_view answer, const std::vector<std::string>& ids, bool streaming) {
  const Projected p = project(answer, ids, streaming);
  const std::set<std::string> known(ids.begin(), ids.end());
  expect(std::set<std::string>(p.cited.begin(), p.cited.end()).size() == p.cited.size(),
         "each source is cited once");
  for (const auto& id : p.cited) expect(known.contains(id), "only known sources are cited");
  if (!streaming && ids.size() == 1) expect(p.cited.size() == 1, "a lone source is cited in a final answer");

  // Chips the answer did not write itself: their numbers count up from 1 in
  // order of first mention and cover every cited source.
  const bool own_chips =
      answer.find(kChipOpen) == std::string_view::npos && answer.find(kChipClose) == std::string_view::npos;
  std::uint64_t highest = 0;
  for (std::size_t at = 0; at < p.display.size(); ++at) {
    const auto chip = chip_at(p.display, at);
    if (!chip) continue;
    expect(chip->end > at && chip->end <= p.display.size(), "a chip lies in the text");
    if (!own_chips) continue;
    expect(chip->n >= 1 && chip->n <= p.cited.size(), "a chip numbers a cited source");
    expect(chip->n <= highest + 1, "chips are numbered in order of first mention");
    highest = std::max(highest, chip->n);
  }
  if (own_chips) expect(highest == p.cited.size(), "every cited source has a chip");

  std::string labelled = p.display;
  strip_label(labelled);
  expect(p.display.starts_with(labelled), "removing a label only cuts the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [answer, other] = qv::fuzz::split(qv::fuzz::text(data, size));
  const std::vector<std::string> ids{"web:1", "note:ab12", "web:3"};
  const std::vector<std::string> lone{"web:1"};
  for (bool streaming : {true, false}) {
    check_projection(answer, ids, streaming);
    check_projection(answer, lone, streaming);
  }

  const std::string visible = visible_answer(other, answer);
  expect(answer.ends_with(visible), "hiding an echo only cuts the start");
  const std::string words = norm(answer);
  expect(norm(words) == words, "normalised text stays as it is");
  expect(!words.starts_with(' ') && !words.ends_with(' ') && words.find("  ") == std::string::npos,
         "normalised words are separated by single spaces");
  if (const auto range = locate_snippet(answer, other)) {
    expect(range->first < range->second && range->second <= answer.size(), "a passage lies in the body");
    const std::string_view passage = answer.substr(range->first, range->second - range->first);
    expect(other.find(passage) != std::string_view::npos, "a passage is quoted by the snippet");
  }
  return 0;
}
