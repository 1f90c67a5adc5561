/*
 * Checks the card model by building a Popup, setting its public fields directly and reading back
 * what it would show. The tests follow a card from creation through folding and shortening its
 * source, restarting an explanation and turning an error into a failure, to the citations each
 * phase yields. Displayed text is compared exactly, so a change of wording or spacing fails here.
 */
#include "popup/popup.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace qv::popup {
namespace {

TEST(PopupModel, SourceTextJoinsTrimmedLines) {
  const struct {
    const char* name;
    const char* source;
    // Lines left empty by trimming add no joining space: the first case trims to "a", "", "b" and
    // folds to "a b".
    const char* folded;
  } cases[] = {
      {"blank line and CRLF between lines", "  a  \r\n\r\nb", "a b"},
      {"white space only", " \t\u3000\n \r\n", ""},
      {"one line", "one line", "one line"},
      {"Unicode white space trimmed from each line", "\u00a0x\n\ny\u3000\nz", "x y z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Popup::create(kTitleSelection, c.source, Waiting{}, "");
    EXPECT_EQ(p.source_text(), c.folded);
    // The flag takes effect at the next call, and the expanded text keeps its CRLFs and outer
    // spaces untouched.
    p.source_expanded = true;
    EXPECT_EQ(p.source_text(), c.source);
  }
}

TEST(PopupModel, DisplayedSourceShortens) {
  const std::u32string chars = text::to_u32("ab  中文 ");
  EXPECT_EQ(displayed_source(chars, 0), "…");
  // The count is in code points, of which there are 7 here. Taking 3 gives "ab " and the trailing
  // space goes before the ellipsis, while inner spaces stay.
  EXPECT_EQ(displayed_source(chars, 3), "ab…");
  EXPECT_EQ(displayed_source(chars, 5), "ab  中…");
  // The ellipsis is added even when nothing but a trailing space is dropped.
  EXPECT_EQ(displayed_source(chars, chars.size()), "ab  中文…");
}

TEST(PopupModel, NewCardAndRestart) {
  auto p = Popup::create(kTitleExplain, "src", Failed{Failure{"x", true, true, 3}}, "note");
  EXPECT_EQ(p.title, "AI 解释");
  EXPECT_EQ(p.note, "note");
  EXPECT_TRUE(std::holds_alternative<ReplaceIdle>(p.replace_state));
  EXPECT_EQ(p.revision, 0u);
  EXPECT_FALSE(p.pinned);

  // Fields get values unlike a new card's, so that the checks below can tell reset from kept.
  p.explanation = true;
  p.pinned = true;
  p.menu_open = true;
  p.copied = true;
  p.notices = {"n"};
  p.citations = {Citation{"w1", "t", "d", "s", "https://x", std::nullopt}};
  p.cited_ids = {"w1"};
  p.copied_citation = "w1";
  p.note_peek = NotePeek{PeekLoading{}, "1", "t", "s", false};
  p.body_scroll = ScrollHandle{0, 120};
  p.placement = Placement{{1, 2, 3}, {0, 25, 1440, 875}, true};
  p.restart_explain(7, ModelTag{"official:tovix-pro", "Tovix Pro"});

  EXPECT_EQ(p.run, 7u);
  EXPECT_EQ(p.model->label, "Tovix Pro");
  EXPECT_TRUE(std::holds_alternative<Waiting>(p.phase));
  EXPECT_EQ(p.status, "准备中…");
  EXPECT_TRUE(p.notices.empty() && p.citations.empty() && p.cited_ids.empty());
  EXPECT_FALSE(p.copied_citation || p.note_peek || p.menu_open || p.copied);
  EXPECT_EQ(p.body_scroll.y, 0);
  // One restart raises the revision once, however many fields it clears.
  EXPECT_EQ(p.revision, 1u);
  // What the user set and where the card is survive a restart.
  EXPECT_TRUE(p.pinned);
  EXPECT_EQ(p.title, "AI 解释");
  EXPECT_EQ(p.source, "src");
  EXPECT_TRUE(p.placement->above);
}

TEST(PopupModel, FailureFromShowsOnlyTheOutermostMessage) {
  const auto err = Error("connection refused").context("翻译失败");
  EXPECT_EQ(Failure::from(err), (Failure{"翻译失败", false, false, 3}));
}

}  // namespace
}  // namespace qv::popup

namespace qv::popup {
namespace {

TEST(PopupModel, ProjectionStreamsOnlyInTheStreamingPhase) {
  // A lone source is cited at the end of a finished answer, never while it streams.
  auto p = Popup::create(kTitleExplain, "", Done{"answer"}, "");
  p.citations = {Citation{"n1", "t", "", "s", std::nullopt, "7"}};
  for (const Phase& phase : {Phase{Done{"answer"}}, Phase{Waiting{}}, Phase{Failed{}}}) {
    p.phase = phase;
    // The text has no citation mark, so "n1" can come only from the lone-source rule.
    EXPECT_EQ(p.projected("answer").cited, std::vector<std::string>{"n1"});
  }
  p.phase = Streaming{"answer"};
  EXPECT_TRUE(p.projected("answer").cited.empty());
}

}  // namespace
}  // namespace qv::popup
