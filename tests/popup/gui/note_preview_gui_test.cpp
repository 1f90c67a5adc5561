// Opening the sources of an explanation from the card: the note preview with
// its fetch through the note-service client, web pages, copied titles.
#include "popup/gui/detail/note_preview.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBrowser>
#include <QThreadPool>

#include <fmt/format.h>

#include "fakes/fake_services.h"
#include "popup/gui/card_fixture.h"

namespace qv::popup::gui {
namespace {

using json = nlohmann::ordered_json;
using test::FakeServices;

// Tests append a note id to this for one note, or "*" for one reply to whichever note is asked
// for; fetches() builds its path from the same prefix.
constexpr const char* kNotePath = "/api/openapi/note/";

// A successful answer of the note service: code "000000" with the title and the Markdown body
// under "data". The HTTP status is 200 for the failing reply further down as well, so success and
// failure differ in the JSON, not in the status.
FakeServices::Handler note_reply(const std::string& title, const std::string& body) {
  return FakeServices::json(
      200, json{{"code", "000000"}, {"msg", "ok"}, {"data", {{"title", title}, {"contentMd", body}}}});
}

// Every test opens the same four-source card through open_answer() and clicks one of its rows,
// named "cite-1" to "cite-4" by position in the citation list. Notes are fetched from `fake`, and
// opened web addresses end up in `opened`.
class NotePreviewTest : public CardViewTest {
 protected:
  // Runs before the test body, so the fake service is in place before a card can fetch anything.
  void SetUp() override {
    CardViewTest::SetUp();
    fake.use_as_endpoints();
  }

  // An explanation citing a note titled "笔记", a titled note, a web page and
  // a source with neither.
  std::unique_ptr<CardView> open_answer(std::string snippet = "熵是混乱度的量度。") {
    // The markers name citations by id (n1, n2, w1, p1), while the clickable rows count positions:
    // "cite-3" is w1 and "cite-4" is p1.
    auto card =
        Popup::create(kTitleExplain, "熵", Done{"答{{cite:n1}}{{cite:n2}}{{cite:w1}}{{cite:p1}}"}, "");
    card.explanation = true;
    // The last two fields, address and note id, decide what a click does: n1 and n2 carry a note
    // id and open the preview, w1 carries an address and opens a page, p1 has neither and copies
    // its title.
    card.citations = {
        Citation{"n1", "笔记", "", std::move(snippet), std::nullopt, "aa-1"},
        Citation{"n2", "我的标题", "", "别处", std::nullopt, "bb-2"},
        Citation{"w1", "维基百科：熵", "zh.wikipedia.org", "", "https://zh.wikipedia.org/wiki/Entropy",
                 std::nullopt},
        Citation{"p1", "一本书", "书", "", std::nullopt, std::nullopt},
    };
    CardHooks hooks;
    // This token must come back as the Authorization header of the note request.
    hooks.note_token = [] { return std::string("tok"); };
    // Addresses are recorded here, so a test can check the exact list.
    hooks.open_url = [this](const std::string& url) { opened.push_back(url); };
    return open(std::move(card), std::move(hooks));
  }

  // Counts add up over the whole test, so each further fetch of a note is expected as 1, 2, 3 and
  // not as a fresh 1.
  std::size_t fetches(const char* id) const { return fake.requests_to(std::string(kNotePath) + id).size(); }

  // False while the preview is closed, loading or failed, so it can be polled. The test for
  // `note_peek` has to come first, as the state is read through it.
  static bool loaded(CardView& view) {
    return view.card().note_peek && std::holds_alternative<PeekLoaded>(view.card().note_peek->state);
  }

  // The hooks capture the fixture and write to `opened`; the view is a local of the test body and
  // so is gone before these members are.
  FakeServices fake;
  std::vector<std::string> opened;
};

// A body whose quoted passage lies well inside it.
std::string long_body() {
  // Each filler paragraph brings its own blank line, after it in `before` and ahead of it in
  // `after`, so the passage stands as a paragraph of its own. Its words equal the default snippet
  // of open_answer(), and the text around it leaves room to scroll it to the top.
  std::string before, after;
  for (int i = 1; i <= 30; ++i) before += fmt::format("第 {} 段：与引用无关的内容。\n\n", i);
  for (int i = 1; i <= 20; ++i) after += fmt::format("\n\n后记 {}：与引用无关的内容。", i);
  return before + "熵是混乱度的量度。" + after;
}

TEST_F(NotePreviewTest, OpensANoteOnceMarksThePassageAndScrollsToIt) {
  // The delay keeps the note loading through the second click and the checks of the loading state.
  fake.on("GET", std::string(kNotePath) + "aa-1",
          fake.slow(std::chrono::milliseconds(200), note_reply("熵的笔记", long_body())));
  auto view = open_answer();
  click(find(*view, "cite-1"));
  click(find(*view, "cite-1"));  // while it loads: no second fetch
  ASSERT_TRUE(view->card().note_peek);
  EXPECT_TRUE(find(*view, "note-loading")->isVisible());
  EXPECT_EQ(find<QTextBrowser>(*view, "note-loading-text")->toPlainText(), "正在打开笔记…");
  EXPECT_FALSE(find(*view, "content")->isVisible());
  save(*view, "note-loading-light");

  ASSERT_TRUE(test::process_until([&] { return loaded(*view); }));
  settle(*view);
  EXPECT_EQ(fetches("aa-1"), 1u);
  EXPECT_EQ(fake.requests_to(std::string(kNotePath) + "aa-1")[0].header("Authorization"), "tok");
  EXPECT_EQ(view->card().note_peek->title, "熵的笔记");  // "笔记" gives way to the note's title
  for (const char* id : {"note-before", "note-hit", "note-after"}) EXPECT_NE(find(*view, id), nullptr) << id;
  EXPECT_EQ(find<QTextBrowser>(*view, "passage-label")->toPlainText(), "引用的段落");
  EXPECT_EQ(find<QTextBrowser>(*view, "note-hit")->toPlainText(), "熵是混乱度的量度。");
  // Scrolled so that the marked passage is at the top.
  QWidget* passage = find(*view, "marked-passage");
  // The scroll position can follow later than the loaded state. With thirty paragraphs above the
  // passage it must end above 0, so that is what is waited for before comparing.
  ASSERT_TRUE(test::process_until([&] { return view->card().note_scroll.y > 0; }));
  EXPECT_EQ(view->card().note_scroll.y, passage->y());
  save(*view, "note-preview-light");

  click(find(*view, "copy-note"));
  // The clipboard gets the Markdown source as fetched, not the text of the three parts on screen.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), long_body());
  EXPECT_EQ(find(*view, "copy-note")->toolTip(), "已复制");

  // Back to the explanation; opening the note again fetches it again.
  const auto revision = view->card().revision;
  click(find(*view, "note-back"));
  EXPECT_FALSE(view->card().note_peek);
  EXPECT_EQ(view->card().revision, revision + 1);
  EXPECT_TRUE(find(*view, "content")->isVisible());
  click(find(*view, "cite-1"));
  ASSERT_TRUE(test::process_until([&] { return loaded(*view); }));
  EXPECT_EQ(fetches("aa-1"), 2u);

  // A new theme rebuilds the preview and keeps the place.
  ASSERT_TRUE(test::process_until([&] { return view->card().note_scroll.y > 0; }));
  // The rebuild may destroy the widget behind `passage`, so the poll below looks the marked
  // passage up afresh each time and compares with its current place.
  use_dark();
  settle(*view);
  ASSERT_TRUE(
      test::process_until([&] { return view->card().note_scroll.y == find(*view, "marked-passage")->y(); }));
  save(*view, "note-preview-dark");
}

TEST_F(NotePreviewTest, WhatThePreviewShowsOfTheFetchedNote) {
  // `shown` and `hidden` hold object names. A hidden part must not exist at all; being invisible
  // would not be enough.
  const struct {
    const char* name;
    const char* chip;
    std::string snippet, title, body;
    std::string shown_title;
    std::vector<const char*> shown, hidden;
  } rows[] = {
      {"a titled preview keeps its title",
       "cite-2",
       "",
       "别的标题",
       "正文",
       "我的标题",
       {"note-body"},
       {"note-hit"}},
      {"a passage at the very start: nothing before it",
       "cite-1",
       "熵是混乱度的量度。",
       "T",
       "熵是混乱度的量度。\n\n后面的话",
       "T",
       {"note-hit", "note-after"},
       {"note-before", "note-body"}},
      {"a snippet of spaces that is not found: the body alone",
       "cite-1",
       "    ",
       "T",
       "正文",
       "T",
       {"note-body"},
       {"marked-passage"}},
      {"a snippet not found: shown plain above the body",
       "cite-1",
       "书里没有的一句话",
       "T",
       "正文",
       "T",
       {"note-snippet", "note-body"},
       {"note-hit"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Registered anew for each row, so the answer fits that row whichever source it clicks.
    fake.on("GET", std::string(kNotePath) + "*", note_reply(row.title, row.body));
    auto view = open_answer(row.snippet);
    click(find(*view, row.chip));
    ASSERT_TRUE(test::process_until([&] { return loaded(*view); }));
    settle(*view);
    // The bare "笔记" of n1 gives way to the fetched "T", while n2 keeps "我的标题" although the fetch
    // says "别的标题".
    EXPECT_EQ(view->card().note_peek->title, row.shown_title);
    for (const char* id : row.shown) EXPECT_NE(find(*view, id), nullptr) << id;
    for (const char* id : row.hidden) EXPECT_EQ(find(*view, id), nullptr) << id;
    // No row has text above a marked passage: it is either the first thing in the body or not
    // found, so nothing may scroll.
    EXPECT_EQ(view->card().note_scroll.y, 0);
    if (find(*view, "note-snippet")) {
      EXPECT_EQ(find<QTextBrowser>(*view, "passage-label")->toPlainText(),
                "引用的片段（正文里没有找到原句）");
      save(*view, "note-preview-not-found-light");
    }
  }
}

TEST_F(NotePreviewTest, AFailedFetchOffersRetryAndOpeningItAgainFetchesAgain) {
  fake.on("GET", std::string(kNotePath) + "*",
          FakeServices::json(200, json{{"code", "000009"}, {"msg", "笔记不存在"}, {"data", nullptr}}));
  auto view = open_answer();
  click(find(*view, "cite-1"));
  ASSERT_TRUE(test::process_until([&] {
    return view->card().note_peek && std::holds_alternative<PeekFailed>(view->card().note_peek->state);
  }));
  settle(*view);
  // A reference into the card's state, which the retry click replaces; it must not be read after
  // that click.
  const auto& failed = std::get<PeekFailed>(view->card().note_peek->state);
  EXPECT_EQ(find<QTextBrowser>(*view, "note-error")->toPlainText().toStdString(), failed.message);
  EXPECT_FALSE(find(*view, "copy-note")->isVisible());
  save(*view, "note-failed-light");

  click(find(*view, "retry-note"));
  // Checked without waiting: the click itself puts the preview back to loading.
  EXPECT_TRUE(std::holds_alternative<PeekLoading>(view->card().note_peek->state));
  ASSERT_TRUE(test::process_until([&] { return fetches("aa-1") == 2; }));
  // The second failure has to arrive before going back, so the third fetch comes from opening the
  // note again and not from the retry.
  ASSERT_TRUE(
      test::process_until([&] { return std::holds_alternative<PeekFailed>(view->card().note_peek->state); }));
  click(find(*view, "note-back"));
  click(find(*view, "cite-1"));
  ASSERT_TRUE(test::process_until([&] { return fetches("aa-1") == 3; }));
}

TEST_F(NotePreviewTest, ALateResultForAnotherNoteIsDropped) {
  // Slow enough for the test to leave this note and load the other one first.
  fake.on("GET", std::string(kNotePath) + "aa-1",
          fake.slow(std::chrono::milliseconds(300), note_reply("慢的笔记", "慢")));
  fake.on("GET", std::string(kNotePath) + "bb-2", note_reply("快的笔记", "快"));
  auto view = open_answer();
  click(find(*view, "cite-1"));
  click(find(*view, "note-back"));
  click(find(*view, "cite-2"));
  ASSERT_TRUE(test::process_until([&] { return loaded(*view); }));
  // The slow fetch ends and its result reaches the card, which drops it.
  QThreadPool::globalInstance()->waitForDone();
  // Delivers what the finished fetch has queued for this thread; without it the checks could run
  // before the late result had a chance to do harm.
  QApplication::processEvents();
  // Shows that the slow request was really made, so there was a late result to drop.
  EXPECT_EQ(fetches("aa-1"), 1u);
  ASSERT_TRUE(view->card().note_peek);
  EXPECT_EQ(view->card().note_peek->note_id, "bb-2");
  // The body is checked besides the id, since a late result could replace the state and leave the
  // id alone.
  EXPECT_EQ(std::get<PeekLoaded>(view->card().note_peek->state).body, "快");
}

TEST_F(NotePreviewTest, WebSourcesOpenAndSourcesWithoutAddressCopyTheirTitle) {
  auto view = open_answer();
  click(find(*view, "cite-3"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://zh.wikipedia.org/wiki/Entropy"});
  EXPECT_FALSE(view->card().note_peek);

  EXPECT_EQ(find(*view, "cite-4")->toolTip(), "复制标题");
  click(find(*view, "cite-4"));
  EXPECT_EQ(QApplication::clipboard()->text(), "一本书");
  // The card remembers the citation's id, not its row, and the tooltip changes with it.
  EXPECT_EQ(view->card().copied_citation, "p1");
  EXPECT_EQ(find(*view, "cite-4")->toolTip(), "已复制标题");
}

}  // namespace
}  // namespace qv::popup::gui
