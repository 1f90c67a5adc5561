/*
 * Opens real card widgets from hand-built Popup values and checks what they show, where it sits
 * and what a click sets off. Tests find widgets by object name; to change an open card they write
 * to view->card(), call notify() and read the widgets again. Actions that leave the card go
 * through CardHooks lambdas that count or record calls. Several of these run from the event loop,
 * so tests look before and after processEvents() or settle(). use_dark() changes the
 * application-wide palette, which the fixture resets around each test. Some tests also save
 * pictures, which nothing here compares.
 */
#include "popup/gui/card_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolTip>

#include <gtest/gtest.h>

#include "popup/gui/card_fixture.h"
#include "popup/gui/detail/card_parts.h"
#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/palette.h"
#include "popup/sizing.h"
#include "support/gui/desktop_scheme.h"
#include "support/gui/layout_check.h"
#include "support/temp_home.h"

namespace qv::popup::gui {
namespace {

// The source sentence is fixed, so cards built here differ just in their phase, and a test can go
// from one phase to another without the source changing the layout.
Popup translation_card(Phase phase) {
  return Popup::create(kTitleSelection, "The quick brown fox jumps over the lazy dog.", std::move(phase), "");
}

// Bold text, a list, inline code and a link sit in one answer, so a single picture shows how the
// card renders all four.
const char* kTranslation =
    "敏捷的棕色狐狸跳过了**懒狗**。\n\n- 第一项\n- 第二项：`code`\n\n详见 [说明](https://example.com/doc)。";

// Five card states are opened in two themes. Each combination checks one background pixel and
// leaves a PNG, so ten pictures come out of a full run.
TEST_F(CardViewTest, EachStateInBothThemes) {
  const struct {
    const char* name;
    Popup card;
  } states[] = {
      {"waiting", translation_card(Waiting{})},
      {"translation", translation_card(Done{kTranslation})},
      {"long-translation", translation_card(Done{[] {
         // Thirty copies of a 27-character sentence give 810 characters without a line break,
         // enough text to need wrapping and scrolling.
         std::string t;
         for (int i = 0; i < 30; ++i) t += "这是一段很长的译文，用来看卡片在高度封顶以后如何滚动。";
         return t;
       }()})},
      {"failure", translation_card(Failed{Failure{"翻译服务暂时不可用（HTTP 503）", false, false, 3}})},
      {"failure-buttons",
       [] {
         // The explanation flag is set after create(), so this entry needs a lambda to stay inside
         // the table's initializer.
         auto c = Popup::create(kTitleExplain, "什么是量子纠缠？",
                                Failed{Failure{"令牌无效，请在设置里重新填写", true, true, 3}}, "");
         c.explanation = true;
         return c;
       }()},
  };
  // Light has to come first: use_dark() changes the palette of the whole application and nothing
  // in the loop sets it back. The fixture's TearDown() does that after the test.
  for (const bool dark : {false, true}) {
    if (dark) use_dark();
    for (const auto& s : states) {
      SCOPED_TRACE(s.name);
      // open() takes the card by value, so the table entry is copied and is still intact for the
      // dark pass.
      auto view = open(s.card);
      const QImage image = view->grab().toImage();
      // The card's background fills the card inside the 16 px margin.
      const QColor bg = image.pixelColor(CardView::kMargin + 4, image.height() / 2 + 8);
      // The sample is 4 px inside the card's left edge and slightly below the middle, so x is 20
      // with the 16 px margin. rgb() compares the colours as opaque ones, without their alpha.
      EXPECT_EQ(bg.rgb(), (dark ? dark_palette() : light_palette()).background.rgb());
      // The state and the theme together name the picture, for example
      // card-failure-buttons-dark.png, so no combination overwrites another.
      save(*view, (std::string(s.name) + (dark ? "-dark" : "-light")).c_str());
    }
  }
}

// The desktop turns dark while a card is open, and light again: the card
// follows both ways.
TEST_F(CardViewTest, FollowsTheDesktopWhileOpen) {
  // The scheme object is built on the temporary home, so the home is declared first and, being
  // destroyed in reverse order, outlives it.
  qv::test::TempHome home;
  qv::test::DesktopScheme desktop(home);
  auto view = open(translation_card(Done{kTranslation}));
  // Each call grabs the card afresh. That makes the lambda usable as a polling condition below,
  // where one stored image would never change.
  const auto background = [&] {
    const QImage image = view->grab().toImage();
    return image.pixelColor(CardView::kMargin + 4, image.height() / 2 + 8).rgb();
  };
  // The card must start out light; otherwise the first step to dark would be no change and would
  // prove nothing.
  ASSERT_EQ(background(), light_palette().background.rgb());
  // Dark comes first because the card is light now. In this order both steps are real changes.
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "to dark" : "to light");
    ASSERT_TRUE(desktop.set(dark));
    const QRgb wanted = (dark ? dark_palette() : light_palette()).background.rgb();
    // The card is not expected to have the new colour at once: events are processed until the
    // pixel matches, for two seconds at most.
    EXPECT_TRUE(qv::test::process_until([&] { return background() == wanted; }, std::chrono::seconds(2)));
  }
}

// One view is taken through waiting, done, replacing, failed replacement and empty streaming. Each
// step builds on the card state left by the one before, so the order of the blocks matters.
TEST_F(CardViewTest, ControlsCarryTheirIdsTextsAndTooltips) {
  auto view = open(translation_card(Waiting{}));
  for (const char* id :
       {"drag-title", "drag-handle", "pin", "settings", "close", "content", "source", "resize-grip"}) {
    // EXPECT rather than ASSERT lets the loop go on, so one run names every id that is missing.
    EXPECT_NE(find(*view, id), nullptr) << id;
  }
  EXPECT_EQ(find<QLabel>(*view, "drag-title")->text(), "划词翻译");
  EXPECT_EQ(find(*view, "settings")->toolTip(), "设置");
  EXPECT_EQ(find(*view, "close")->toolTip(), "关闭");
  EXPECT_EQ(find(*view, "pin")->toolTip(), "固定：点别处时不关闭");
  EXPECT_EQ(find(*view, "resize-grip")->property("group").toString(), "grip");
  EXPECT_TRUE(find<QTextBrowser>(*view, "waiting")->toPlainText() == "翻译中…");
  // Nothing to copy or replace while waiting.
  EXPECT_FALSE(find(*view, "copy")->isVisible());
  EXPECT_FALSE(find(*view, "replace")->isVisible());
  EXPECT_FALSE(find(*view, "translation")->isVisible());

  // Writing to the card does not by itself refresh the widgets; notify() does. Copy needs an
  // answer and replace needs replace_available, so both are set before the one call.
  view->card().phase = Done{"译文"};
  view->card().replace_available = true;
  view->notify();
  EXPECT_TRUE(find(*view, "copy")->isVisible());
  EXPECT_EQ(find(*view, "copy")->toolTip(), "复制译文（选中一部分时只复制选中的）");
  EXPECT_TRUE(find(*view, "replace")->isVisible());
  EXPECT_EQ(find(*view, "replace")->toolTip(), "替换原文");

  // While a replacement runs, the button gives way to the "replacing" widget, so it cannot be
  // clicked a second time.
  view->card().replace_state = ReplaceBusy{};
  view->notify();
  EXPECT_FALSE(find(*view, "replace")->isVisible());
  EXPECT_TRUE(find(*view, "replacing")->isVisible());

  // After a failure the button comes back for another try, and the reason is shown as the tooltip
  // of the drag handle.
  view->card().replace_state = ReplaceFailed{"替换失败：窗口已关闭"};
  view->notify();
  EXPECT_TRUE(find(*view, "replace")->isVisible());
  EXPECT_EQ(find<QLabel>(*view, "drag-handle")->toolTip(), "替换失败：窗口已关闭");

  // An empty answer offers no copy, also while streaming.
  view->card().phase = Streaming{""};
  view->notify();
  EXPECT_FALSE(find(*view, "copy")->isVisible());
}

// With an empty status a waiting explanation falls back to its own text, which differs from that
// of a waiting translation. A status that is set later replaces the fallback in the same widget.
TEST_F(CardViewTest, WaitingExplanationShowsItsStatus) {
  auto c = Popup::create(kTitleExplain, "x", Waiting{}, "");
  c.explanation = true;
  auto view = open(c);
  EXPECT_EQ(find<QTextBrowser>(*view, "waiting")->toPlainText(), "准备中…");
  view->card().status = "思考中…";
  view->notify();
  EXPECT_EQ(find<QTextBrowser>(*view, "waiting")->toPlainText(), "思考中…");
}

// By default Qt shows tooltips only in active windows. This test fails if the card loses the
// attribute that lifts this rule.
TEST_F(CardViewTest, TooltipsShowOnTheCardThatIsNeverActivated) {
  auto view = open(translation_card(Done{"x"}));
  QWidget other;  // the application the user works in has the focus
  other.show();
  QApplication::setActiveWindow(&other);
  // If the card were active, its tooltip would show anyway and the rest of the test would prove
  // nothing, so the precondition ends the test when it does not hold.
  ASSERT_FALSE(view->isActiveWindow());
  // Hovering as the window system reports it; Qt wakes its tooltip from that.
  QTest::mouseMove(find(*view, "pin"), QPoint(5, 5));
  // Qt waits for its wake-up delay after the pointer has stopped, so the tooltip has to be polled
  // for.
  ASSERT_TRUE(test::process_until([] { return QToolTip::isVisible(); }));
  EXPECT_EQ(QToolTip::text(), "固定：点别处时不关闭");
  QToolTip::hideText();
}

TEST_F(CardViewTest, CopyTakesTheSelectionWhenThereIsOne) {
  auto view = open(translation_card(Done{"第一句。第二句。"}));
  QClipboard* clipboard = QApplication::clipboard();
  // A known old value makes a copy that does nothing fail the next check instead of passing on
  // leftover text.
  clipboard->setText("old");
  view->copy();
  EXPECT_EQ(clipboard->text(), "第一句。第二句。");
  EXPECT_TRUE(view->card().copied);

  auto* translation = find<QTextBrowser>(*view, "translation");
  QTextCursor cursor(translation->document());
  // Each sentence is four characters long, full stop included. Anchor 4 and position 8 therefore
  // select characters 4 to 7, the second sentence.
  cursor.setPosition(4);
  cursor.setPosition(8, QTextCursor::KeepAnchor);
  // The browser hands out and takes cursors by value, so the selection has no effect until the
  // cursor is set on the widget.
  translation->setTextCursor(cursor);
  // The first copy called copy() directly; this one goes through the button, so the wiring between
  // the two is covered as well.
  find<QAbstractButton>(*view, "copy")->click();
  EXPECT_EQ(clipboard->text(), "第二句。");
}

TEST_F(CardViewTest, PinAndWindowButtonsActAfterTheUpdate) {
  // The hooks hold references to these counters, so they are declared before the view and outlive
  // it.
  int escape_checks = 0, closes = 0, settings = 0;
  CardHooks hooks;
  hooks.sync_escape = [&] { ++escape_checks; };
  hooks.close = [&] { ++closes; };
  hooks.open_settings = [&] { ++settings; };
  auto view = open(translation_card(Done{"x"}), hooks);

  // The pin flag and its tooltip change within the click, but the sync_escape hook is queued. The
  // counter is still 0 right after the click and 1 once events have run.
  find<QAbstractButton>(*view, "pin")->click();
  EXPECT_TRUE(view->card().pinned);
  EXPECT_EQ(find(*view, "pin")->toolTip(), "已固定：点别处不会关闭，再点取消");
  EXPECT_EQ(escape_checks, 0);  // deferred
  find<QAbstractButton>(*view, "close")->click();
  find<QAbstractButton>(*view, "settings")->click();
  // The sum covers both counters: neither hook may run inside the click that asked for it, since
  // closing there could destroy the button while its handler is still running.
  EXPECT_EQ(closes + settings, 0);
  QApplication::processEvents();
  EXPECT_EQ(escape_checks, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(settings, 1);

  find<QAbstractButton>(*view, "pin")->click();
  EXPECT_FALSE(view->card().pinned);
}

// HTML tags in an answer stay visible as text while Markdown is still formatted: the bold marks
// vanish and the img tag is printed as written. Of the six links below, only those with an http or
// https scheme reach the hook.
TEST_F(CardViewTest, MarkdownWithoutHtmlAndOnlyWebLinksOpened) {
  std::vector<std::string> opened;
  CardHooks hooks;
  hooks.open_url = [&](const std::string& url) { opened.push_back(url); };
  auto view = open(translation_card(Done{"<b>粗</b> <img src=\"file:///etc/hosts\"> **真粗**"}), hooks);
  auto* translation = find<QTextBrowser>(*view, "translation");
  EXPECT_EQ(translation->toPlainText(), "<b>粗</b> <img src=\"file:///etc/hosts\"> 真粗");

  for (const char* url : {"https://example.com/a?b=1", "HTTP://example.com/", "file:///etc/passwd",
                          "javascript:alert(1)", "mailto:a@b.c", "ftp://example.com/"}) {
    // Emitting the signal stands for a click on a link, so the answer itself need not contain
    // these addresses.
    emit translation->anchorClicked(QUrl(QString::fromUtf8(url)));
  }
  // The count is asserted before the two entries are indexed. It also shows that the other four
  // addresses were dropped.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], "https://example.com/a?b=1");
  EXPECT_EQ(opened[1], "http://example.com/");
}

TEST_F(CardViewTest, LongSourceFoldsToTwoLinesAndUnfoldsOnClick) {
  std::string source;
  for (int i = 0; i < 12; ++i) source += "line " + std::to_string(i) + " of a long selected passage\n";
  auto view = open(Popup::create(kTitleSelection, source, Done{"译文"}, ""));
  // The named widget is a container; the text is in a browser inside it. The same browser is used
  // folded and unfolded, so the pointer stays good across the clicks.
  auto* text = find(*view, "source")->findChild<QTextBrowser*>();
  const QString folded = text->toPlainText();
  EXPECT_TRUE(folded.endsWith(QStringLiteral("…"))) << folded.toStdString();
  EXPECT_FALSE(folded.contains('\n'));
  save(*view, "long-source-light");

  const auto revision = view->card().revision;
  click(find(*view, "source"), QPointF(10, 5));
  EXPECT_TRUE(view->card().source_expanded);
  // Unfolding changes the height of the content, so it has to raise the revision, and by exactly
  // one per click.
  EXPECT_EQ(view->card().revision, revision + 1);
  // Unfolded, the source is shown unchanged, with its line breaks and even the last newline.
  // Folded, the line breaks are gone and the text ends in an ellipsis.
  EXPECT_EQ(text->toPlainText().toStdString(), source);
  click(find(*view, "source"), QPointF(10, 5));
  EXPECT_EQ(text->toPlainText(), folded);

  // A short source is shown whole.
  auto short_view = open(Popup::create(kTitleSelection, "  hello \r\n\r\n world ", Done{"你好世界"}, ""));
  // Spaces and line breaks between the words become one space and those at the ends are dropped,
  // even when nothing needs cutting.
  EXPECT_EQ(find(*short_view, "source")->findChild<QTextBrowser*>()->toPlainText(), "hello world");
}

// The settings button is primary only when there is no retry button beside it, so a failure card
// has at most one main action from this pair.
TEST_F(CardViewTest, FailureButtons) {
  const struct {
    const char* name;
    bool retry, open_settings;
    bool retry_shown, settings_shown, settings_primary;
  } cases[] = {
      {"retry and settings", true, true, true, true, false},
      {"settings only, as the primary button", false, true, false, true, true},
      {"neither", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Failure takes open_settings before retry, while the table lists retry first. Both are plain
    // bools, so swapping them would compile without a warning.
    auto card = Popup::create(kTitleExplain, "", Failed{Failure{"出错了", c.open_settings, c.retry, 3}}, "");
    card.explanation = true;
    auto view = open(card);
    EXPECT_EQ(find(*view, "retry-explain")->isVisible(), c.retry_shown);
    auto* settings = find<TextButton>(*view, "open-app-settings");
    EXPECT_EQ(settings->isVisible(), c.settings_shown);
    // The primary look is compared only for a button that is shown; for a hidden one it has no
    // meaning.
    if (c.settings_shown) {
      EXPECT_EQ(settings->primary(), c.settings_primary);
    }
    EXPECT_EQ(find<QTextBrowser>(*view, "failure-message")->toPlainText(), "出错了");
  }
}

TEST_F(CardViewTest, ResizeGripNeitherMovesNorResizes) {
  auto view = open(translation_card(Done{"x"}));
  const QRect before = view->geometry();
  QWidget* grip = find(*view, "resize-grip");
  EXPECT_EQ(grip->cursor().shape(), Qt::SizeFDiagCursor);
  const QPointF at(9, 9);
  QMouseEvent press(QEvent::MouseButtonPress, at, grip->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent move(QEvent::MouseMove, at + QPointF(40, 40), grip->mapToGlobal(at + QPointF(40, 40)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(grip, &press);
  // Qt passes an ignored mouse press on to the parent widget. The grip has to accept it so that
  // nothing beneath treats it as the start of a drag.
  EXPECT_TRUE(press.isAccepted());
  QApplication::sendEvent(grip, &move);
  // A move or resize could also be deferred, so pending events are run before the geometry is
  // compared.
  QApplication::processEvents();
  EXPECT_EQ(view->geometry(), before);

  // The corner mark darkens under the pointer, in the dark theme too.
  use_dark();
  // The first view was opened in light and has lived through the switch; the second is opened in
  // dark. Both must end with the right colours. The view is moved into the list and is empty
  // afterwards.
  for (const auto& v : {std::move(view), open(translation_card(Done{"x"}))}) {
    const auto* mark = find<ResizeGrip>(*v, "resize-grip");
    EXPECT_LT(mark->hot.lightness(), mark->idle.lightness());
  }
}

TEST_F(CardViewTest, MeasuresAndKeepsThePlacedSide) {
  auto card = Popup::create(kTitleSelection, "short", Done{"短"}, "");
  card.placement = Placement{{700, 500, 520}, {0, 25, 1440, 875}, true};
  auto view = open(card);
  EXPECT_TRUE(view->card().settled);
  // A one-character translation measures 240 wide and an unbroken run of 200 letters measures 440,
  // so the width follows the content between these two.
  EXPECT_EQ(view->card().measured_size.width, 240);
  // Content wider than the default is cut to it.
  EXPECT_EQ(open(translation_card(Done{std::string(200, 'x')}))->card().measured_size.width, 440);
  EXPECT_GT(view->card().measured_size.height, 52 + 17);
  EXPECT_TRUE(view->card().placement->above);  // room above is plenty
  // The size counts for the content on show only if it was measured at the current revision.
  EXPECT_EQ(view->card().measured_revision, view->card().revision);

  // The frame follows the measured card; one the user dragged keeps its place.
  const int short_height = view->height();
  view->move(100, 120);
  view->card().phase =
      Done{std::string(40, 'x') + "\n\n" + std::string(40, 'y') + "\n\n" + std::string(40, 'z')};
  // Changing the phase directly does not raise the revision, so the test does it by hand; it tells
  // the card that the old measurement no longer fits.
  ++view->card().revision;
  view->notify();
  // settle() runs at least 21 rounds of events, so a settled flag left over from the first
  // measurement cannot end the wait at once.
  settle(*view);
  EXPECT_GT(view->height(), short_height);
  // Only the height may follow the longer text. Placing the card anew would move it away from
  // where it was put.
  EXPECT_EQ(view->pos(), QPoint(100, 120));
}

TEST_F(CardViewTest, LongModelLabelIsCutToTheHeaderSpace) {
  auto card = Popup::create(kTitleExplain, "", Done{"答案"}, "");
  card.explanation = true;
  card.model = ModelTag{"provider:p:m", "A third-party model with a really very long display label"};
  card.saved_size = CardSize{260, 300};
  auto view = open(card);
  // open() sizes the window from the estimate, so the narrow width is set here: 260 for the card
  // plus 16 px of margin on both sides.
  view->resize(260 + 32, view->height());
  QApplication::processEvents();
  const QWidget* close = find(*view, "close");
  // The right edge of the close button is mapped to window coordinates and may not pass 276, the
  // card's own right edge. A label that is not cut would push the button beyond it.
  EXPECT_LE(close->mapTo(view.get(), QPoint(close->width(), 0)).x(), 16 + 260);
  const QWidget* chip = find(*view, "model-chip");
  // The chip has to give up width without collapsing: above 40 px something of the label is left,
  // below 140 px it has really been cut.
  EXPECT_GT(chip->width(), 40);
  EXPECT_LT(chip->width(), 140);
  save(*view, "long-model-label-light");
}

TEST_F(CardViewTest, ExplanationSourcesAndModelMenu) {
  // The answer cites in two notations, braces and brackets. Numbers follow the first mention, so
  // w1 becomes 1 and n1 becomes 2 although the citation list has them the other way round. No
  // citation has the id w9, so it stays plain text and gets no row.
  auto card = Popup::create(kTitleExplain, "量子纠缠", Done{"答案 {{cite:w1}} [n1] [w9]"}, "");
  card.explanation = true;
  card.model = ModelTag{"official:tovix-flash", "Tovix Flash"};
  card.status = "已完成";
  card.notices = {"网络搜索不可用"};
  card.citations = {Citation{"n1", "我的笔记：一篇标题很长很长很长很长很长很长很长很长很长的笔记", "", "摘录",
                             std::nullopt, "42"},
                    Citation{"w1", "维基百科：量子纠缠", "zh.wikipedia.org", "s",
                             "https://zh.wikipedia.org/x", std::nullopt}};
  std::vector<std::string> reruns;
  CardHooks hooks;
  hooks.model_sections = [] {
    return std::vector<MenuSection>{
        {"官方模型",
         {{"official:tovix-flash", "Tovix Flash", true}, {"official:tovix-pro", "Tovix Pro", false}}}};
  };
  hooks.rerun_with = [&](const std::string& id) { reruns.push_back(id); };
  auto view = open(card, hooks);

  EXPECT_EQ(view->card().cited_ids, (std::vector<std::string>{"w1", "n1"}));
  EXPECT_EQ(find(*view, "cite-1")->toolTip(), "在浏览器中打开\nhttps://zh.wikipedia.org/x");
  EXPECT_EQ(find(*view, "cite-2")->toolTip(), "在卡片里查看这篇笔记");
  EXPECT_EQ(find(*view, "cite-3"), nullptr);
  {
    // A row's hover background reaches 6 px past the column's text on both sides.
    const QWidget* row = find(*view, "cite-1");
    const QWidget* status = find(*view, "status");
    const QRect r(row->mapTo(view.get(), QPoint(0, 0)), row->size());
    const QRect t(status->mapTo(view.get(), QPoint(0, 0)), status->size());
    // Both rectangles are in window coordinates. QRect::right() is left + width - 1 for both, so
    // the offset is 6 on either side.
    EXPECT_EQ(r.left(), t.left() - 6);
    EXPECT_EQ(r.right(), t.right() + 6);
  }
  // Copying an explanation takes the plain projection: citations as numbers.
  view->copy();
  EXPECT_EQ(QApplication::clipboard()->text(), "答案 [1] [2] [w9]");
  EXPECT_EQ(find(*view, "copy")->toolTip(), "复制解释（选中一部分时只复制选中的）");
  EXPECT_EQ(find(*view, "model-chip")->toolTip(), "换个模型重新解释");
  save(*view, "explanation-light");

  // A source with a note id opens inside the card and not through a hook, so note_peek is set as
  // soon as the click returns.
  click(find(*view, "cite-2"));
  ASSERT_TRUE(view->card().note_peek.has_value());
  EXPECT_EQ(view->card().note_peek->note_id, "42");
  click(find(*view, "note-back"));
  EXPECT_FALSE(view->card().note_peek.has_value());

  click(find(*view, "model-chip"));
  EXPECT_TRUE(view->card().menu_open);
  // The menu is open at once, but its rows and panel are laid out and painted by later events, so
  // these run before the rows are looked up.
  settle(*view);
  ASSERT_NE(find(*view, "menu-official:tovix-pro"), nullptr);
  save(*view, "model-menu-light");
  {
    // The panel shows the card's background, not the window colour of the style.
    QWidget* panel = find(*view, "model-menu");
    // The point is 12 px in from the right and top edges of the panel, where its own background
    // should show.
    const QPoint inside = panel->mapTo(view.get(), QPoint(panel->width() - 12, 12));
    EXPECT_EQ(view->grab().toImage().pixelColor(inside).rgb(), light_palette().background.rgb());
  }
  // A press on the backdrop only closes the menu.
  click(find(*view, "menu-backdrop"));
  EXPECT_FALSE(view->card().menu_open);
  EXPECT_TRUE(reruns.empty());

  click(find(*view, "model-chip"));
  settle(*view);
  click(find(*view, "menu-official:tovix-pro"));
  // The menu closes within the click, while the rerun is queued and appears only after events have
  // run.
  EXPECT_FALSE(view->card().menu_open);
  EXPECT_TRUE(reruns.empty());  // deferred
  QApplication::processEvents();
  EXPECT_EQ(reruns, std::vector<std::string>{"official:tovix-pro"});

  // The footer's "设置" link closes the menu and opens the settings once the click has returned.
  int settings_opened = 0;
  // The hook is replaced on an open view, so the card has to look it up when it is needed and not
  // keep the one it was opened with.
  view->hooks().open_settings = [&] { ++settings_opened; };
  click(find(*view, "model-chip"));
  settle(*view);
  // Unlike click(), this sends the event to whatever is on top at that point, so a footer link
  // covered by another widget fails the test.
  click_seen(find(*view, "menu-settings"), QPointF(5, 5));
  EXPECT_FALSE(view->card().menu_open);
  EXPECT_EQ(settings_opened, 0);
  settle(*view);
  EXPECT_EQ(settings_opened, 1);
  EXPECT_FALSE(find(*view, "menu-backdrop")->isVisible());
}

// The model menu on a narrow card, light and dark, listing names no one
// planned for: each stays inside its row, ends in "…" when cut, and shows
// the whole name as the row's tooltip.
TEST_F(CardViewTest, StressedModelMenuStaysInside) {
  const std::string word = test::long_word();
  const std::string long_name = "Claude 3.5 Sonnet (2024-10-22) via OpenRouter, extended thinking";
  struct Row {
    const char* name;
    MenuSection section;
    // An empty string marks a row whose model name fits; the checks for the cut name and its
    // tooltip are then skipped.
    std::string cut;  // the model whose name is cut
  };
  const std::vector<Row> rows = {
      {"long-name-with-tools-badge",
       {"OpenRouter", {{"provider:o:s", QString::fromStdString(long_name), true}}},
       "provider:o:s"},
      {"200-letter-name", {"推荐", {{"official:w", QString::fromStdString(word), false}}}, "official:w"},
      {"long-provider-title",
       {QString::fromStdString(word), {{"provider:p:m", QStringLiteral("Tovix Flash"), true}}},
       ""},
  };
  for (const bool dark : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (dark ? " dark" : " light"));
      if (dark) use_dark();
      auto card = Popup::create(kTitleExplain, "", Done{"答案"}, "");
      card.explanation = true;
      card.model = ModelTag{"provider:o:s", long_name};
      card.saved_size = CardSize{260, 300};
      CardHooks hooks;
      // The hook refers to the table row, which lives longer than the view created in this pass.
      hooks.model_sections = [&] { return std::vector<MenuSection>{row.section}; };
      auto view = open(card, hooks);
      view->resize(260 + 32, view->height());
      click(find(*view, "model-chip"));
      settle(*view);
      // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
      // faults themselves.
      EXPECT_EQ(test::layout_faults(*view), std::vector<std::string>{});
      if (!row.cut.empty()) {
        QWidget* item = find(*view, ("menu-" + row.cut).c_str());
        ASSERT_NE(item, nullptr);
        const QString name = row.section.items.front().label;
        // A long name loses its end, so its first four characters must still be painted in the
        // row.
        EXPECT_TRUE(test::shows_literally(*item, name.left(4))) << "the name starts the row";
        // The help event is sent by hand, which skips the wake-up delay and reaches the row even
        // if its tooltip is only made when asked for.
        QHelpEvent hover(QEvent::ToolTip, QPoint(item->width() / 2, item->height() / 2),
                         item->mapToGlobal(QPoint(item->width() / 2, item->height() / 2)));
        QApplication::sendEvent(item, &hover);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_TRUE(QToolTip::text().contains(name)) << QToolTip::text().toStdString();
        // The application has a single tooltip, so it is put away before the next pass checks its
        // own.
        QToolTip::hideText();
      }
      save(*view, (std::string("stress-model-menu-") + row.name + (dark ? "-dark" : "-light")).c_str());
    }
  }
}

}  // namespace
}  // namespace qv::popup::gui
