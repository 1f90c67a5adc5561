#include "popup/sizing.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/text.h"

namespace qv::popup {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(EstimateWidth, CountsWideAndNarrowCharacters) {
  const struct {
    const char* name;
    const char* text;
    double px;
    double want;
  } cases[] = {
      {"empty", "", 10, 0},
      {"the widest line counts", "ab\n中文", 10, 20},
      {"full-width letter", "Ａ", 10, 10},
      {"euro sign is narrow", "€", 10, 5.5},
      {"a carriage return stays part of its line", "a\r", 10, 11},
      {"supplementary ideograph", "𠀀", 20, 20},
      {"four narrow letters outweigh two Hangul syllables", "한글\nabcd", 15, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(estimate_width(c.text, c.px), c.want);
  }
}

// Shapes like a monospace font half as wide as it is tall: every character is
// px / 2 wide; a hard line wraps into ceil(width / wrap width) lines.
Shaped fake_shape(std::string_view text, bool wrap, double px, double wrap_width) {
  if (text.empty()) return {};
  Shaped out;
  std::string_view rest = text;
  while (true) {
    const auto nl = rest.find('\n');
    const double w = static_cast<double>(text::char_count(rest.substr(0, nl))) * px / 2;
    out.width = std::max(out.width, w);
    out.lines += wrap && w > wrap_width ? static_cast<std::uint64_t>(std::ceil(w / wrap_width)) : 1;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

Popup card(std::string source, Phase phase) {
  return Popup::create("划词翻译", std::move(source), std::move(phase), "");
}

TEST(CardSizing, TranslationWidthFitsContentBetween240AndSaved) {
  auto small = card("abc", Done{"hello"});
  EXPECT_EQ(opening_estimate(small).width, 240);
  EXPECT_EQ(content_size(small, fake_shape).width, 240);

  auto wide = card("abc", Done{std::string(100, 'x')});
  EXPECT_EQ(opening_estimate(wide).width, 440);
  wide.saved_size = CardSize{500, 300};
  EXPECT_EQ(opening_estimate(wide).width, 500);

  // Fits between: 41 characters at 15 px estimate to 338.25, plus 30.
  EXPECT_EQ(opening_estimate(card("abc", Done{std::string(41, 'x')})).width, 369);

  auto explain = card("abc", Done{"hi"});
  explain.explanation = true;
  EXPECT_EQ(opening_estimate(explain).width, 440);
  EXPECT_EQ(content_size(explain, fake_shape).width, 440);

  // A failure is measured at least 260 wide (plus padding), but not estimated so.
  auto failed = card("", Failed{Failure{"短", false, false, 3}});
  EXPECT_EQ(opening_estimate(failed).width, 240);
  EXPECT_EQ(content_size(failed, fake_shape).width, 290);

  // Waiting: the source at body size, widened by 1.6 (24 chars × 8.25 × 1.6 = 316.8).
  EXPECT_EQ(opening_estimate(card(std::string(24, 'a'), Waiting{})).width, 347);
}

TEST(CardSizing, HeightsOfEachPhase) {
  // Source "abc" is one line: head 18 + 17 + 52 = 87.
  auto done = card("abc", Done{std::string(100, 'x')});
  EXPECT_EQ(content_size(done, fake_shape).height, 87 + 2 * 22);  // 750 px in 410
  EXPECT_EQ(opening_estimate(done).height, 87 + 3 * 22);          // 825 px in 410

  // No source: the bare head.
  EXPECT_EQ(content_size(card("", Done{"x"}), fake_shape).height, 52 + 22);

  // Empty answer: no body when measured, one line when estimated.
  auto empty = card("", Done{""});
  EXPECT_EQ(content_size(empty, fake_shape).height, 52);
  EXPECT_EQ(opening_estimate(empty).height, 52 + 22);

  // A failure without buttons: 24 extra when estimated, no button row measured.
  auto failed = card("", Failed{Failure{"失败了", false, false, 3}});
  EXPECT_EQ(content_size(failed, fake_shape).height, 52 + 19);
  EXPECT_EQ(opening_estimate(failed).height, 52 + 19 + 24);
  std::get<Failed>(failed.phase).failure.retry = true;
  EXPECT_EQ(content_size(failed, fake_shape).height, 52 + 19 + 38);
  EXPECT_EQ(opening_estimate(failed).height, 52 + 19 + 24 + 26);

  // Waiting translation: the source at body size, one and a half when estimated.
  auto waiting = card("abc", Waiting{});
  EXPECT_EQ(content_size(waiting, fake_shape).height, 87 + 22);
  EXPECT_EQ(opening_estimate(waiting).height, 87 + 22 * 1.5);

  // Waiting explanation: 44 whatever the source.
  auto explain = card(std::string(3000, 'a'), Waiting{});
  explain.explanation = true;
  explain.status = "准备中…";
  EXPECT_EQ(content_size(explain, fake_shape).height, 18 * 2 + 69 + 44);
  EXPECT_EQ(opening_estimate(explain).height, 18 * 2 + 69 + 44);
}

TEST(CardSizing, SourceLinesAreCappedAtTwoUnlessExpanded) {
  std::string source = std::string(33, 'a');
  for (int i = 0; i < 4; ++i) source += "\n" + std::string(33, 'a');
  auto c = card(source, Done{"x"});
  c.saved_size = CardSize{440, 2000};
  // 33 chars × 6 px = 198 px per line; folded: 5 × 33 + 4 spaces = 169 chars = 1014 px → 3 lines, capped
  // at 2.
  EXPECT_EQ(content_size(c, fake_shape).height, 18 * 2 + 69 + 22);
  c.source_expanded = true;
  EXPECT_EQ(content_size(c, fake_shape).height, 18 * 5 + 69 + 22);
}

TEST(CardSizing, ExplanationExtras) {
  auto c = card("", Streaming{"x"});
  c.explanation = true;
  c.status = "思考中…";
  c.notices = {"a", "b"};
  c.cited_ids = {"w1", "n2", "w3"};
  EXPECT_EQ(content_size(c, fake_shape).height, 52 + 22 + 25 + 2 * 21 + 29 + 3 * 30);
  // The status row counts only beside an answer.
  c.phase = Failed{Failure{"x", false, true, 3}};
  EXPECT_EQ(content_size(c, fake_shape).height, 52 + 19 + 38 + 2 * 21 + 29 + 3 * 30);
  // Translation cards have no extras even with the fields set.
  c.explanation = false;
  c.phase = Done{"x"};
  EXPECT_EQ(content_size(c, fake_shape).height, 52 + 22);
}

TEST(CardSizing, HeightCapAndSavedSizesThatCannotBeUsed) {
  auto c = card("", Done{std::string(5000, 'x')});
  EXPECT_EQ(opening_estimate(c).height, 460);
  c.saved_size = CardSize{600, 300};
  EXPECT_EQ(opening_estimate(c).height, 300);
  EXPECT_EQ(height_cap(c), 300);

  // Values a hand-edited settings file can hold fall back to the defaults.
  const CardSize unusable[] = {{kNaN, kNaN}, {-100, -50}, {0, 0}, {kInf, kInf}, {-kInf, kNaN}};
  for (const auto& size : unusable) {
    SCOPED_TRACE(size.width);
    c.saved_size = size;
    const auto e = opening_estimate(c);
    EXPECT_EQ(e.width, 440);
    EXPECT_EQ(e.height, 460);
    const auto m = content_size(c, fake_shape);
    EXPECT_EQ(m.width, 440);
    EXPECT_TRUE(std::isfinite(m.height));
  }
  // Each dimension falls back on its own.
  c.saved_size = CardSize{kNaN, 200};
  EXPECT_EQ(opening_estimate(c).width, 440);
  EXPECT_EQ(opening_estimate(c).height, 200);
}

}  // namespace
}  // namespace qv::popup
