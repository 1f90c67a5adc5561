// The explanation card in the order a user meets it: the card is on screen
// first, then the sources and the answer arrive in pieces, then the answer
// is done. Clicks go to whatever is on screen at the place clicked.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QTextBlock>
#include <QTextBrowser>

#include <fmt/format.h>

#include "fakes/fake_services.h"
#include "popup/gui/card_fixture.h"
#include "popup/gui/detail/answer_document.h"
#include "popup/gui/detail/answer_view.h"
#include "popup/gui/detail/explain_parts.h"
#include "popup/gui/detail/inline_flow.h"
#include "popup/gui/detail/palette.h"

namespace qv::popup::gui {
namespace {

using detail::AnswerView;
using json = nlohmann::ordered_json;

// Serves both as the citation's address and as the expected opened address, so the unescaped "熵"
// must reach the hook exactly as written.
const std::string kWiki = "https://zh.wikipedia.org/wiki/熵";

// Tests start from a waiting card that is already on screen, change its fields, and push each
// change through feed(). Clicks then go through the finished answer's chips or the source rows,
// with notes served by `fake` and web addresses caught in `opened`.
class ShownCardTest : public CardViewTest {
 protected:
  void SetUp() override {
    CardViewTest::SetUp();
    fake.use_as_endpoints();
    fake.on("GET", "/api/openapi/note/aa-1",
            test::FakeServices::json(200,
                                     json{{"code", "000000"},
                                          {"msg", "ok"},
                                          {"data", {{"title", "熵的笔记"}, {"contentMd", "熵是混乱度。"}}}}));
  }

  // An explanation card in its preparing state, on screen.
  std::unique_ptr<CardView> open_preparing() {
    // Opened without citations or text, so the source rows and the answer have to be built into a
    // card that is already laid out.
    auto card = Popup::create(kTitleExplain, "熵", Waiting{}, "");
    card.explanation = true;
    card.model = ModelTag{"follow", "Tovix Flash"};
    card.status = "准备中…";
    CardHooks hooks;
    hooks.note_token = [] { return std::string("tok"); };
    hooks.open_url = [this](const std::string& url) { opened.push_back(url); };
    return open(std::move(card), std::move(hooks));
  }

  // The order fixes the names used in the tests: n1 is row "cite-1", w1 is row "cite-2". In the
  // answers here n1 is also cited first, which makes it chip 0 and w1 chip 1.
  static std::vector<Citation> sources() {
    return {Citation{"n1", "熵的笔记", "", "熵是混乱度", std::nullopt, "aa-1"},
            Citation{"w1", "维基百科：熵", "zh.wikipedia.org", "", kWiki, std::nullopt}};
  }

  // As the explanation pump applies a batch: change the card, then update it.
  static void feed(CardView& view, Phase phase) {
    // Fields a test sets directly beforehand, such as the citations, reach the screen with this
    // same update. The revision goes up before the view is notified.
    view.card().phase = std::move(phase);
    ++view.card().revision;
    view.notify();
    settle(view);
  }

  test::FakeServices fake;
  std::vector<std::string> opened;
};

// Where clickable chip `k` of the finished answer is drawn, in the view.
QPointF chip_point(AnswerView* view, std::size_t k) {
  QTextDocument* doc = view->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      // Both tests are needed to pick one chip: the object type leaves out ordinary text, the
      // anchor leaves out the other chips.
      if (f.objectType() != detail::kBoxObject || f.anchorHref() != detail::chip_anchor(k)) continue;
      QTextCursor c(doc);
      c.setPosition(it.fragment().position());
      // The cursor rectangle at the fragment's start gives the chip's left edge and top; 8 pixels
      // right and down lands inside the chip and not on its border.
      const QRect r = view->cursorRect(c);
      return QPointF(r.left() + 8, r.top() + 8);
    }
  }
  // Records a failure but lets the test run on with the point (0, 0), so later errors in the same
  // test may only follow from this one.
  ADD_FAILURE() << "no chip " << k;
  return {};
}

TEST_F(ShownCardTest, SourcesAndChipsOfAnAnswerThatArrivesAfterTheCardIsShown) {
  auto view = open_preparing();
  view->card().citations = sources();
  // First a piece without any marker, then the longer text with both, so the chips have to appear
  // in an answer that is already being shown.
  feed(*view, Streaming{"熵是混乱度"});
  const std::string answer = "熵是混乱度{{cite:n1}}，维基百科也这样说{{cite:w1}}。";
  feed(*view, Streaming{answer});

  EXPECT_TRUE(find(*view, "sources-heading")->isVisible());
  for (const char* id : {"cite-1", "cite-2"}) {
    SCOPED_TRACE(id);
    QWidget* row = find(*view, id);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    // Visible alone is not enough: a row added to a card on screen could be squeezed, so its full
    // height is checked too.
    EXPECT_EQ(row->height(), 28);
  }
  save(*view, "shown-first-streaming-sources");

  feed(*view, Done{answer});
  EXPECT_TRUE(find(*view, "cite-1")->isVisible());
  auto* final_view = find<AnswerView>(*view, "explanation");
  ASSERT_NE(final_view, nullptr);
  ASSERT_TRUE(final_view->isVisible());
  save(*view, "shown-first-done");

  // The chips are still there at the end and open their sources.
  click_seen(final_view, chip_point(final_view, 1));
  // Exactly one entry: the web chip opened its page once, and nothing before it opened any.
  EXPECT_EQ(opened, std::vector<std::string>{kWiki});
  click_seen(final_view, chip_point(final_view, 0));
  ASSERT_TRUE(view->card().note_peek);
  EXPECT_EQ(view->card().note_peek->note_id, "aa-1");
  ASSERT_TRUE(test::process_until([&] {
    return view->card().note_peek && std::holds_alternative<PeekLoaded>(view->card().note_peek->state);
  }));
  settle(*view);
  click_seen(find(*view, "note-back"));
  ASSERT_FALSE(view->card().note_peek);
  // Lets the explanation come back into place, since the next click goes to whatever is on screen
  // there.
  settle(*view);

  // So does the row of the source list.
  click_seen(find(*view, "cite-1"));
  ASSERT_TRUE(view->card().note_peek);
  EXPECT_EQ(view->card().note_peek->note_id, "aa-1");
}

TEST_F(ShownCardTest, TheFinishedAnswerKeepsTheLiveLook) {
  // Nine blocks, one for each look compared below, with a chip in the second and in the last. The
  // tables further down pick blocks by their position here, so a change to this text has to be
  // carried over to them.
  const std::string answer =
      "## 熵是什么\n"
      "熵描述混乱程度{{cite:n1}}。\n"
      "- 统计力学 `S = k ln W`\n"
      "  - 微观状态\n"
      "1. 信息论\n"
      "> 能量走向分散。\n"
      "```python\nS = k * log(w)\n```\n"
      "**要点**\n"
      "最后一段{{cite:w1}}。";
  auto view = open_preparing();
  view->card().citations = sources();
  feed(*view, Streaming{answer});
  QWidget* body = find(*view, "explain-body");
  QWidget* live = find(*view, "explain-live");
  ASSERT_TRUE(live->isVisible());
  save(*view, "look-before-done");
  // Taken before the answer is done, as the live blocks give way to the final view then; their
  // places are measured now for the same reason.
  const QImage before = body->grab().toImage();
  struct Place {
    int top, height;
  };
  std::vector<Place> live_places;
  for (int i = 0; i < live->layout()->count(); ++i) {
    QWidget* frame = live->layout()->itemAt(i)->widget();
    // A live block carries the gap above it as its top margin, which is not part of the block
    // itself. A frame 30 high at y 100 with a margin of 8 is noted as top 108 and height 22.
    const int margin = frame->layout()->contentsMargins().top();
    live_places.push_back({frame->mapTo(body, QPoint(0, margin)).y(), frame->height() - margin});
  }

  feed(*view, Done{answer});
  auto* final_view = find<AnswerView>(*view, "explanation");
  ASSERT_TRUE(final_view->isVisible());
  save(*view, "look-after-done");
  const QImage after = body->grab().toImage();

  // Every block starts where it started and is as tall as it was.
  ASSERT_EQ(live_places.size(), 9u);
  // In the order of the Markdown above; index i stands for the same block in `live_places`, in
  // block_rect() and here.
  const char* names[] = {"heading", "paragraph", "bullet",       "nested bullet", "numbered",
                         "quote",   "code",      "bold heading", "last paragraph"};
  for (std::size_t i = 0; i < live_places.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const QRectF r = final_view->block_rect(i);
    // block_rect() counts from the top of the final view, the live places from the top of the
    // body, so the view's own offset is added. One pixel is allowed for rounding.
    EXPECT_NEAR(final_view->mapTo(body, QPoint(0, 0)).y() + r.top(), live_places[i].top, 1);
    EXPECT_NEAR(r.height(), live_places[i].height, 1);
  }

  // The two pictures differ in hardly a pixel: an anti-aliased edge here
  // and there, nothing a user sees.
  int differing = 0;
  // Compares pixel by pixel over the size of the first picture, so the body is expected to keep
  // its size when the answer is done.
  for (int y = 0; y < before.height(); ++y) {
    for (int x = 0; x < before.width(); ++x) differing += before.pixel(x, y) != after.pixel(x, y);
  }
  // Fewer than one pixel in a thousand may differ: a body of 400 by 300 has 120000 pixels, so at
  // most 119.
  EXPECT_LT(differing, before.width() * before.height() / 1000);

  // And the marks are there at all: quote bar, code boxes, chips, markers.
  const QColor blank = before.pixelColor(body->width() - 1, live_places[0].top + 1);
  // chip_point() lies 8 pixels inside the chip, so the range of 4 pixels to either side used below
  // stays clear of its left edge.
  const int chip_x = final_view->mapTo(body, chip_point(final_view, 0).toPoint()).x();
  // Column ranges in the body where each mark must be drawn, `right` not included. The nested
  // marker is looked for one step of 16 pixels further in than the outer one.
  const struct {
    const char* name;
    std::size_t block;
    int left, right;
  } marks[] = {
      {"quote bar", 5, 0, 2},
      {"code block box", 6, body->width() - 10, body->width()},
      {"chip", 1, chip_x - 4, chip_x + 4},
      {"list marker", 2, 0, 16},
      {"nested list marker", 3, 16, 32},
  };
  for (const auto& m : marks) {
    SCOPED_TRACE(m.name);
    const Place p = live_places[m.block];
    // Counts pixel rows, not pixels: the inner loop stops at the first one that is not background,
    // so a row counts once however much is drawn in it. More than two such rows rule out a stray
    // dot or a thin line.
    int rows = 0;
    for (int y = p.top; y < p.top + p.height; ++y) {
      for (int x = m.left; x < m.right; ++x) {
        if (after.pixelColor(x, y).rgb() != blank.rgb()) {
          ++rows;
          break;
        }
      }
    }
    EXPECT_GT(rows, 2);
  }

  // Headings keep their weight; the rest of the text its own.
  const struct {
    // Block 7 is a line that is bold throughout; it is expected to weigh as much as the real
    // heading in block 0.
    std::size_t block;
    int weight;
  } weights[] = {{0, QFont::DemiBold}, {1, QFont::Normal}, {7, QFont::DemiBold}};
  for (const auto& w : weights) {
    const QRectF r = final_view->block_rect(w.block);
    // 30 pixels in, at half the block's height, falls within the text, and the cursor there
    // reports the format of the character next to it.
    const QTextCursor c = final_view->cursorForPosition(QPoint(30, static_cast<int>(r.center().y())));
    EXPECT_EQ(c.charFormat().fontWeight(), w.weight) << names[w.block];
  }
}

// Has a tag, an entity and an image, so any reading as HTML shows: it would come out beginning
// "x&" instead of "<b>x</b>&amp;".
const QString kHtml = QStringLiteral("<b>x</b>&amp;<img src=x>");

// What a label or a tooltip puts on screen for `text` in `format`.
QString on_screen(const QString& text, Qt::TextFormat format = Qt::AutoText) {
  // Follows Qt's own rule: automatic format counts as rich text when the string looks like it.
  // Text escaped for a rich label is turned back here, so "&lt;b&gt;" gives "<b>" and passes, as
  // does plain text in a plain label.
  if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
  }
  return text;
}
QString on_screen(const QLabel* label) { return on_screen(label->text(), label->textFormat()); }

// The text as written, whole or cut short with "…".
bool shows_literally(const QString& shown) {
  // Other text may stand around it, as in an answer or a tooltip with more to say.
  if (shown.contains(kHtml)) return true;
  // At least two characters must be left before the "…", and they must begin the original: "<b>x…"
  // passes, "x&…" does not, and neither does a lone "…".
  return shown.endsWith(QStringLiteral("…")) && shown.size() > 2 && kHtml.startsWith(shown.chopped(1));
}

TEST_F(ShownCardTest, TextFromOutsideIsShownAsWritten) {
  const std::string html = kHtml.toStdString();
  // The service's own error message carries the markup as well, to reach the failed preview at the
  // end.
  fake.on("GET", "/api/openapi/note/bb-2",
          test::FakeServices::json(200, json{{"code", "100200"}, {"msg", html}}));
  auto card = Popup::create(kTitleExplain, html, Waiting{}, "");
  card.explanation = true;
  card.model = ModelTag{"follow", html};
  CardHooks hooks;
  hooks.note_token = [] { return std::string("tok"); };
  hooks.open_url = [](const std::string&) {};
  hooks.model_sections = [] { return std::vector<MenuSection>{{kHtml, {{"official:x", kHtml, true}}}}; };
  auto view = open(std::move(card), std::move(hooks));
  view->card().status = html;
  view->card().notices = {html};
  // Row 1 is the web source with markup in title, site and address; row 2 is the note whose fetch
  // fails.
  view->card().citations = {Citation{"w1", html, html, "", "https://e.com/" + html, std::nullopt},
                            Citation{"n2", html, "", html, std::nullopt, "bb-2"}};
  const std::string answer = "前言 " + html + "{{cite:w1}}{{cite:n2}}";
  feed(*view, Streaming{answer});

  // Collected while the answer is still streaming, because the live blocks and their chips are
  // looked up by name here and the final view is another widget. Text browsers report what they
  // rendered; labels and tooltips only hold their source, so those go through on_screen().
  std::vector<std::pair<std::string, QString>> shown = {
      {"selected text", find(*view, "source")->findChild<QTextBrowser*>()->toPlainText()},
      {"status", find<QTextBrowser>(*view, "status")->toPlainText()},
      {"notice", find<QTextBrowser>(*view, "notice")->toPlainText()},
      {"model label", on_screen(find(*view, "model-chip")->findChild<QLabel*>())},
      {"live answer", view->findChild<detail::FlowBlock*>()->line_texts().join(QString())},
      {"live web chip tip", on_screen(find(*view, "ex-0-cite-1-1")->toolTip())},
      {"live note chip tip", on_screen(find(*view, "ex-0-cite-2-2")->toolTip())},
      {"web row tip", on_screen(find(*view, "cite-1")->toolTip())},
  };
  for (QLabel* label : find(*view, "cite-1")->findChildren<QLabel*>()) {
    // Skips the row's number and empty labels; whatever else the row shows comes from outside.
    if (!label->text().isEmpty() && label->text() != QStringLiteral("1"))
      shown.emplace_back("source row label", on_screen(label));
  }
  save(*view, "outside-text-streaming");

  feed(*view, Done{answer});
  auto* final_view = find<AnswerView>(*view, "explanation");
  shown.emplace_back("final answer", final_view->toPlainText());
  for (QTextBlock b = final_view->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      // Being an anchor as well tells a chip from other boxes drawn with the same object type.
      if (it.fragment().charFormat().objectType() == detail::kBoxObject &&
          it.fragment().charFormat().isAnchor())
        shown.emplace_back("final chip tip", on_screen(it.fragment().charFormat().toolTip()));
    }
  }

  click_seen(find(*view, "model-chip"));
  settle(*view);
  for (QLabel* label : find(*view, "model-menu")->findChildren<QLabel*>()) {
    if (label->text().contains(u'<')) shown.emplace_back("menu label", on_screen(label));
  }
  // Near the backdrop's corner, to hit it and not the menu. The menu has to be gone before the
  // next click, which goes to whatever is on top.
  click_seen(find(*view, "menu-backdrop"), QPointF(2, 2));
  settle(*view);

  click_seen(find(*view, "cite-2"));
  ASSERT_TRUE(test::process_until([&] {
    return view->card().note_peek && std::holds_alternative<PeekFailed>(view->card().note_peek->state);
  }));
  settle(*view);
  shown.emplace_back("note title", on_screen(find<QLabel>(*view, "note-title")));
  shown.emplace_back("note title tip", on_screen(find(*view, "note-title")->toolTip()));
  shown.emplace_back("note error", find<QTextBrowser>(*view, "note-error")->toPlainText());
  save(*view, "outside-text-note");

  // A failure and a failed replacement are states of their own, so each gets a fresh card instead
  // of changing the one above.
  auto failed = open(Popup::create(kTitleExplain, "熵", Waiting{}, ""));
  feed(*failed, Failed{Failure{html, true, false, 3}});
  shown.emplace_back("failure", find<QTextBrowser>(*failed, "failure-message")->toPlainText());
  auto replaced = open(Popup::create(kTitleSelection, "text", Waiting{}, ""));
  replaced->card().replace_available = true;
  replaced->card().replace_state = ReplaceFailed{html};
  feed(*replaced, Done{"译文"});
  shown.emplace_back("replace error", on_screen(find<QLabel>(*replaced, "drag-handle")));
  shown.emplace_back("replace error tip", on_screen(find(*replaced, "drag-handle")->toolTip()));

  // Everything was copied into `shown`, so it can be checked after the widgets have changed, and
  // one wrong place does not keep the others from being reported.
  for (const auto& [name, text] : shown) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(shows_literally(text)) << text.toStdString();
  }
}

}  // namespace
}  // namespace qv::popup::gui
