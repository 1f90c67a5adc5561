// The recording bar's view over a real recorder fed by the test, with the
// clock in the test's hand: the capture hint and meter rules, notes typed
// with Enter, flags, the two-step cancel, the toast pill, and PNGs of every
// state in light and dark.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "meeting/gui/bar_view.h"
#include "meeting/gui/detail/icons.h"
#include "meeting/gui/fake_host.h"
#include "support/gui/layout_check.h"
#include "support/temp_home.h"

namespace qv::meeting::bar {
namespace {

using namespace std::chrono_literals;
using test::FakeHost;
using test::FakeInput;
using Instant = std::chrono::steady_clock::time_point;

// Checks the bar at two levels: capture_hint and meter_level as plain functions over tables of
// inputs, and the Bar widget by what it shows. The bar reads its recorder and toast from the fake
// host. A test changes the host, the input or the clock, calls sync() or sends a click or key,
// then finds child widgets by object name and compares their text, visibility and size. The last
// two tests build fresh bars in light and dark, check their layout and save pictures, with the
// host's state carried from one picture to the next.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(CaptureHint, FollowsTheInputsAndTheRecordedTime) {
  const recorder::Opening ready = recorder::Ready{};
  struct Row {
    const char* name;
    recorder::Opening opening;
    std::uint64_t ms;
    bool mic;
    float mic_level;
    bool system;
    std::optional<std::string> hint;
  };
  // The two limits differ in kind: the microphone-alone hint holds below 8000 ms, the silent hint
  // needs more than 4000 ms. So a silent microphone alone reads "仅麦克风" at 4000 and "麦克风无声" at
  // 4001. Silent means equal to zero, which -0.0f is and 1e-6f is not, and it is reported even
  // when system audio is present.
  const Row rows[] = {
      {"no hint while the inputs open", recorder::Pending{}, 1000, true, 0.2f, false, std::nullopt},
      {"no hint after the inputs failed", recorder::Failed{"x"}, 1000, false, 0.0f, false, std::nullopt},
      {"microphone alone early on", ready, 7999, true, 0.2f, false, "仅麦克风"},
      {"microphone alone hint ends at 8000 ms", ready, 8000, true, 0.2f, false, std::nullopt},
      {"system audio alone", ready, 100, false, 0.0f, true, "仅电脑声音"},
      {"both inputs give no hint", ready, 100, true, 0.2f, true, std::nullopt},
      {"a silent microphone only after 4000 ms", ready, 4000, true, 0.0f, false, "仅麦克风"},
      {"a silent microphone after 4000 ms", ready, 4001, true, 0.0f, false, "麦克风无声"},
      {"negative zero is silent too", ready, 4001, true, -0.0f, false, "麦克风无声"},
      {"a silent microphone at any later time", ready, 3'600'000, true, 0.0f, true, "麦克风无声"},
      {"a quiet but not silent microphone", ready, 9000, true, 1e-6f, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(capture_hint(row.opening, row.ms, row.mic, row.mic_level, row.system), row.hint);
  }
}

TEST(MeterLevel, ScalesTheLouderInputAndRestsWhileDim) {
  struct Row {
    const char* name;
    float mic, system;
    bool paused;
    float meter;
  };
  // The meter is the louder level times 3.5, capped at 1: 0.1 gives 0.35, and 0.9 would give 3.15
  // but shows 1.
  const Row rows[] = {
      {"a third of full scale fills the meter", 1 / 3.5f, 0.0f, false, 1.0f},
      {"louder input is capped at 1", 0.9f, 0.0f, false, 1.0f},
      {"the system level counts when louder", 0.0f, 0.1f, false, 0.35f},
      {"a level that is not a number gives way to the other", kNaN, 0.1f, false, 0.35f},
      {"paused rests the meter", 0.9f, 0.9f, true, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Live live;
    // A NaN must not spread to the meter. A bare std::max(mic, system) would return its first
    // argument here, the NaN, because every comparison with it is false.
    live.level = combined_level(row.mic, row.system);
    live.paused = row.paused;
    EXPECT_NEAR(meter_level(live), row.meter, 1e-6);
  }
  Live quiet;
  quiet.level = 0.03f / 3.5f;
  EXPECT_LE(meter_level(quiet), 0.03f) << "faint bars at or below 0.03";
}

// A bar over a fake host whose clock the test moves.
struct BarFixture : ::testing::Test {
  test::TempHome home;
  FakeHost host;
  FakeInput input;
  // Drives only the bar's own timeouts, such as the confirmation and the armed cancel. The
  // recorded time comes from the samples fed, so moving this does not change it.
  Instant now = Instant{} + 1h;
  std::unique_ptr<Bar> bar;

  void make(QSize size = {400, 88}) {
    // The lambda reads now at every call, so a test can move the time after the bar is built.
    bar = std::make_unique<Bar>(host, size, Clock{[this] { return now; }});
    bar->show();
    // Tests call sync() themselves after each change they want shown.
    bar->sync();
  }
  void TearDown() override {
    // The bar goes first because it reads the host's recorder. The recorder is then stopped and
    // waited for while input and home still exist.
    bar.reset();
    if (host.rec) host.rec->send(recorder::Control::Stop);
    test::wait_until([&] { return !host.rec || host.rec->finished(); });
  }
  template <class T>
  T* child(const char* name) {
    // Null when no child has this name and type; most callers use the result unchecked.
    return bar->findChild<T*>(QString::fromUtf8(name));
  }
  QLineEdit* input_box() { return child<QLineEdit>("note-input"); }
  // Replaces the whole text in one step, so an empty string stands for deleting everything.
  void type(const char* text) { input_box()->setText(QString::fromUtf8(text)); }
  void enter() { QTest::keyClick(input_box(), Qt::Key_Return); }
};

TEST_F(BarFixture, ANoteTakesTheTimeOfItsFirstKeystroke) {
  test::start_recording(host, input, 5);
  make();
  type("a");
  EXPECT_EQ(bar->typing_at(), 5000u);
  // Enter comes at 40 s, yet the note must carry 5000 ms, the time of its first character.
  test::record_more(host, input, 35);
  enter();
  EXPECT_EQ(host.rec->moments(), (std::vector<store::Moment>{{5000, "a"}}));
  EXPECT_EQ(input_box()->text(), QString());
  EXPECT_EQ(bar->typing_at(), std::nullopt);
  EXPECT_EQ(child<QLabel>("note-time")->text(), QStringLiteral("已记下"));
  // Exactly 1200 ms already ends the confirmation, and the label returns to the recorded time: 5 s
  // and 35 s make 00:40.
  now += 1200ms;
  bar->sync();
  EXPECT_EQ(child<QLabel>("note-time")->text(), QStringLiteral("00:40")) << "the confirmation lasts 1.2 s";
}

TEST_F(BarFixture, TypingRules) {
  test::start_recording(host, input, 2);
  make();
  // U+3000 is the full-width space of Chinese text. It has to count as white space just as the
  // ASCII one does.
  type(" \u3000 ");
  EXPECT_EQ(bar->typing_at(), std::nullopt) << "white space alone is not typing";
  enter();
  EXPECT_TRUE(host.rec->moments().empty());
  EXPECT_EQ(child<QLabel>("note-time")->text(), QStringLiteral("00:02")) << "no confirmation for nothing";

  type("x");
  type("");
  EXPECT_EQ(bar->typing_at(), std::nullopt) << "deleting everything forgets the time";
  // The dropped "x" was typed at 2 s. One more second sets the new note's time apart from it:
  // 3000, not 2000.
  test::record_more(host, input, 1);
  type(" 想法 ");
  EXPECT_EQ(bar->typing_at(), 3000u) << "typing again takes a new time";
  EXPECT_EQ(child<QLabel>("note-time")->text(), QStringLiteral("00:03"));
  enter();
  EXPECT_EQ(host.rec->moments().back().text, "想法") << "stored trimmed";

  type("draft");
  QTest::keyClick(input_box(), Qt::Key_Escape);
  EXPECT_EQ(input_box()->text(), QString()) << "Escape clears the note";
  EXPECT_EQ(bar->typing_at(), std::nullopt);

  host.toggle_pause();
  type("while paused");
  enter();
  EXPECT_EQ(host.rec->moments().back().text, "while paused") << "notes are taken while paused";
}

TEST_F(BarFixture, FlagsAddBareMomentsExceptWhilePaused) {
  test::start_recording(host, input, 3);
  make();
  auto* flag = child<QToolButton>("flag");
  flag->click();
  // A flag is a moment with empty text.
  EXPECT_EQ(host.rec->moments(), (std::vector<store::Moment>{{3000, ""}}));
  EXPECT_EQ(flag->text(), QStringLiteral("1"));
  // Longer than the 1.2 s flash, so the amber checked below comes from the second click and not
  // from the first.
  now += 2s;
  host.toggle_pause();
  flag->click();
  EXPECT_EQ(host.rec->moments().size(), 1u) << "nothing added while paused";
  EXPECT_TRUE(flag->styleSheet().contains(detail::css(colors(false).amber))) << "but the flag still flashes";
  now += 1200ms;
  bar->sync();
  EXPECT_FALSE(flag->styleSheet().contains(detail::css(colors(false).amber)));
}

TEST_F(BarFixture, CancelNeedsASecondClickWithinThreeWholeSeconds) {
  struct Row {
    const char* name;
    std::chrono::milliseconds gap;
    int cancels;
  };
  // The limit itself is already too late: after 3000 ms the first click has lapsed, so the second
  // counts as a first one and the label asks again.
  const Row rows[] = {{"2.9 s after the first click cancels", 2900ms, 1},
                      {"3.0 s after the first click arms again", 3000ms, 0}};
  test::start_recording(host, input, 1);
  make();
  auto* cancel = child<QToolButton>("cancel");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.cancels = 0;
    cancel->click();
    EXPECT_EQ(cancel->text(), QStringLiteral("确认取消？"));
    now += row.gap;
    bar->sync();
    cancel->click();
    EXPECT_EQ(host.cancels, row.cancels);
    EXPECT_EQ(cancel->text(), row.cancels ? QStringLiteral("取消") : QStringLiteral("确认取消？"));
    // Lets a cancel left armed by the row lapse, so the next row starts from the plain label.
    now += 5s;
    bar->sync();
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
  }
}

TEST_F(BarFixture, StatesOfTheRecordingView) {
  test::start_recording(host, input, 65);
  make();
  auto* time = child<QLabel>("elapsed");
  EXPECT_EQ(time->text(), QStringLiteral("01:05"));
  EXPECT_TRUE(child<QWidget>("level")->isVisible());
  EXPECT_FALSE(child<QWidget>("moments")->isVisible()) << "no moments, no list";

  child<QToolButton>("pause")->click();
  EXPECT_EQ(host.pauses, 1);
  EXPECT_EQ(time->text(), QStringLiteral("01:05"));

  child<QPushButton>("stop")->click();
  bar->sync();
  EXPECT_EQ(time->text(), QStringLiteral("正在保存"));
  EXPECT_FALSE(child<QWidget>("level")->isVisible());
  EXPECT_FALSE(child<QWidget>("stop")->isVisible()) << "no buttons while saving";
  EXPECT_FALSE(input_box()->isEnabled());
}

TEST_F(BarFixture, SevenMomentsScrollToTheNewest) {
  test::start_recording(host, input, 20);
  for (std::uint64_t i = 0; i < 7; ++i)
    host.rec->add({i * 1000, i % 2 ? "" : "第 " + std::to_string(i) + " 条"});
  make();
  // Layout and scroll ranges settle through posted events, so sizes read before this could be
  // stale.
  QApplication::processEvents();
  auto* list = child<QScrollArea>("moments");
  ASSERT_TRUE(list->isVisible());
  // 88 - 2 × 32 leaves the list 24 px, far less than seven moments need.
  EXPECT_EQ(list->height() + 2 * 32, 88) << "the window keeps its height; the list takes what is left";
  EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
  // Without this the check above would also pass for a list with nothing to scroll, where both
  // values are 0.
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
}

TEST_F(BarFixture, ToastClicksOpenTheMeetingWhenItHasOne) {
  host.toast_view =
      Toast{Toast::Kind::NotStored, "存入 Tovix 失败", "点这里查看", "20250101-090000", std::nullopt};
  make({364, 64});
  auto* pill = child<QWidget>("toast");
  ASSERT_TRUE(pill->isVisible());
  EXPECT_EQ(pill->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
  EXPECT_EQ(host.opened, (std::vector<std::optional<std::string>>{"20250101-090000"}));

  host.toast_view =
      Toast{Toast::Kind::Cancelled, "已取消，这次录音没有保存", std::nullopt, std::nullopt, std::nullopt};
  // The same pill shows the next toast, so the hand cursor set for the first one has to be taken
  // back.
  bar->sync();
  EXPECT_EQ(pill->cursor().shape(), Qt::ArrowCursor);
  QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
  EXPECT_EQ(host.opened.size(), 1u) << "a toast without a meeting does nothing";
}

TEST_F(BarFixture, TheStoringToastShowsItsWholeDetail) {
  make({364, 64});  // shown first, then the toast arrives
  // The text changes width each time, and the label has to follow without cutting it.
  for (const char* detail : {"100%", "99%", "7%"}) {
    SCOPED_TRACE(detail);
    host.toast_view = Toast{Toast::Kind::Storing, "正在存入 Tovix", std::string(detail), "m", std::nullopt};
    bar->sync();
    auto* shown = child<ui::ElidedLabel>("toast-detail");
    ASSERT_NE(shown, nullptr);
    // shown_text() is what is left after eliding, so equality with the full text means nothing was
    // cut.
    EXPECT_EQ(shown->shown_text(), QString::fromUtf8(detail));
    EXPECT_EQ(child<ui::ElidedLabel>("toast-title")->shown_text(), QStringLiteral("正在存入 Tovix"));
  }
  host.toast_view =
      Toast{Toast::Kind::NotStored, "存入 Tovix 失败", std::string(300, 'x'), "m", std::nullopt};
  bar->sync();
  EXPECT_LE(child<QWidget>("toast-detail")->width(), 160) << "a long detail is cut at 160 px";
  EXPECT_NE(child<ui::ElidedLabel>("toast-detail")->shown_text(), QString(300, 'x'));
}

// A sound server that goes away during the recording: the bar says so, and
// how much is lost, while it is away and after it came back.
TEST_F(BarFixture, AnInputThatWentAwaySaysTheSecondsLost) {
  make();
  test::start_recording(host, input, 5);
  auto& mic = input.capture()->mic;
  struct Row {
    const char* name;
    bool gone;
    std::uint64_t lost_ms;
    const char* hint;
  };
  // Lost time is rounded to whole seconds but never shown as 0: 120 ms gives 1, 2'400 gives 2 and
  // 3'600 gives 4. Once the input is back, the loss stays on show in other words.
  const Row rows[] = {
      {"just gone", true, 120, "声音中断，已丢失 1 秒"},
      {"still gone", true, 2'400, "声音中断，已丢失 2 秒"},
      {"back again", false, 3'600, "中途丢失 4 秒"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    mic.set_gone(row.gone);
    mic.set_lost_ms(row.lost_ms);
    bar->sync();
    auto* hint = child<QLabel>("hint");
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), QString::fromUtf8(row.hint));
  }
}

TEST_F(BarFixture, ACrowdedHeaderKeepsTheFlagCountAndEveryButton) {
  make();  // the bar is up before the recording and its moments are
  // Five seconds at level 0 are past the 4000 ms limit, so the silent-microphone hint shares the
  // header with the flag count and the armed cancel.
  test::start_recording(host, input, 5, 0.0f);
  for (std::uint64_t i = 0; i < 12; ++i) host.rec->add({i * 100, ""});
  bar->sync();
  child<QToolButton>("cancel")->click();
  QApplication::processEvents();
  ASSERT_EQ(child<QLabel>("hint")->text(), QStringLiteral("麦克风无声"));
  ASSERT_EQ(child<QToolButton>("cancel")->text(), QStringLiteral("确认取消？"));
  for (const char* name : {"flag", "pause", "cancel"}) {
    SCOPED_TRACE(name);
    auto* b = child<QToolButton>(name);
    // A button narrower than its size hint has no room for its whole label.
    EXPECT_GE(b->width(), b->sizeHint().width()) << "the label is cut";
  }
  EXPECT_EQ(child<QToolButton>("flag")->text(), QStringLiteral("12"));
  auto* list = child<QScrollArea>("moments");
  ASSERT_TRUE(list->isVisible()) << "moments that arrive in a shown bar are listed";
  int rows = 0;
  // Direct children only, so each moment counts once and the widgets inside its row do not. Rows
  // scrolled out of sight still count, as isVisible() does not look at clipping.
  for (QWidget* row : list->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    rows += row->isVisible() ? 1 : 0;
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(test::layout_faults(*bar), std::vector<std::string>{});
}

TEST_F(BarFixture, TheStopSquareSitsSixPixelsBeforeItsLabel) {
  test::start_recording(host, input, 1);
  make();
  QApplication::processEvents();
  const QImage image = child<QPushButton>("stop")->grab().toImage();
  // White columns: the square first, then the glyphs of "结束".
  std::vector<bool> white(static_cast<std::size_t>(image.width()));
  // A column counts as white when a single pixel in it is lighter than 235, so thin strokes are
  // found too.
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (QColor(image.pixel(x, y)).lightness() > 235) white[static_cast<std::size_t>(x)] = true;
  // The first white run is the square and the next one starts the text. If a run is missing, the
  // searches end at white.end() and the assertion below stops the test.
  const auto square_start = std::ranges::find(white, true);
  const auto square_end = std::find(square_start, white.end(), false);
  const auto text_start = std::find(square_end, white.end(), true);
  ASSERT_NE(text_start, white.end());
  EXPECT_EQ(square_end - square_start, 8) << "the square";
  // One pixel of slack, because a glyph's visible edge need not fall exactly where its box begins.
  EXPECT_NEAR(text_start - square_end, 6, 1) << "the gap";
}

// The bar shown at its own size, light and dark, then fed text no one
// planned for: every widget stays inside, and nothing is cut that fits.
TEST_F(BarFixture, StressedContentsStayInside) {
  const std::string word = test::long_word();
  const std::string path = test::long_path();
  struct Step {
    const char* name;
    QSize size;
    std::function<void()> feed;
    bool arm_cancel = false;
  };
  // In this order: the toast before the recording, then what the recording gathers.
  const std::vector<Step> steps = {
      {"toast-long-title-and-path",
       {364, 64},
       [&] {
         host.toast_view = Toast{Toast::Kind::NotStored, word, path, "m", std::nullopt};
       }},
      {"recording-typed-path", {400, 88}, [&] { type(path.c_str()); }},
      {"recording-99999-character-note",
       {400, 88},
       [&] {
         // One unbroken word, so there is no space at which the text could wrap.
         host.rec->add({1000, std::string(99'999, 'n')});
       }},
      {"recording-40-moments",
       {400, 88},
       [&] {
         // 39 moments on top of the long note make 40; every third one is a bare flag.
         for (std::uint64_t i = 1; i < 40; ++i) host.rec->add({1000 + i, i % 3 ? word : ""});
       }},
      // The widest header: the longest hint beside a two-digit count and the armed cancel.
      {"recording-silent-microphone-cancel-armed",
       {400, 88},
       [&] { test::record_more(host, input, 2, 0.0f); },
       true},
  };
  for (const Step& step : steps) {
    // The recorder starts at the first recording-sized step, so the toast step before it runs
    // without one.
    if (step.size == QSize(400, 88) && !host.rec) test::start_recording(host, input, 3);
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(std::string(step.name) + (dark ? " dark" : " light"));
      // A new bar for each palette shows that the state is rebuilt from the host alone.
      bar = std::make_unique<Bar>(host, step.size, Clock{[this] { return now; }});
      bar->setPalette(dark ? test::dark_palette() : QPalette());
      bar->show();
      bar->sync();
      // Fed once only: the host keeps the moments and samples, and a second feed for the dark bar
      // would double them.
      if (!dark) step.feed();
      // Typed text lives in the bar and not in the host, so each new bar needs the path typed
      // again.
      if (step.size == QSize(400, 88))
        type(std::string(step.name) == "recording-typed-path" ? path.c_str() : "");
      if (step.arm_cancel) child<QToolButton>("cancel")->click();
      bar->sync();
      QApplication::processEvents();
      EXPECT_EQ(test::layout_faults(*bar), std::vector<std::string>{});
      if (step.arm_cancel) {
        // The 3 s from the start and the 2 s fed by this step make 5 s, past the 4000 ms the
        // silent hint needs.
        ASSERT_EQ(child<QLabel>("hint")->text(), QStringLiteral("麦克风无声"));
      }
      // The hint is checked only where one is showing, since some steps have none.
      if (auto* hint = child<ui::ElidedLabel>("hint"); hint && hint->isVisible()) {
        EXPECT_EQ(hint->shown_text(), hint->text()) << "the hint is always whole";
      }
      test::save_png(*bar, std::string("stress-bar-") + step.name + (dark ? "-dark" : "-light"));
    }
  }
}

// Every state on a plain desk colour, light and dark, as a user would see it.
struct BarPictures : BarFixture {
  void shoot(const std::string& name, QSize size, bool dark) {
    QWidget desk;
    desk.setAutoFillBackground(true);
    QPalette p = dark ? test::dark_palette() : QPalette();
    p.setColor(QPalette::Window, dark ? QColor(0x30, 0x33, 0x38) : QColor(0xd8, 0xdc, 0xe2));
    desk.setPalette(p);
    auto* layout = new QHBoxLayout(&desk);
    layout->setContentsMargins(16, 16, 16, 16);
    // Adding it to the layout makes the desk its parent, so it is destroyed with the desk at the
    // end of the call.
    auto* view = new Bar(host, size, Clock{[this] { return now; }});
    // Without a palette of its own the view would inherit the desk's, with its changed window
    // colour.
    view->setPalette(dark ? test::dark_palette() : QPalette());
    layout->addWidget(view);
    desk.show();
    view->sync();
    // These act on widgets of the bar just built, so they run once it is shown, and the second
    // sync() brings their effect into the picture.
    for (auto& f : extra) f(*view);
    QApplication::processEvents();
    view->sync();
    SCOPED_TRACE(name + (dark ? " dark" : " light"));
    EXPECT_EQ(test::layout_faults(*view), std::vector<std::string>{});
    test::save_png(desk, "bar-" + name + (dark ? "-dark" : "-light"));
  }
  // Stays set from one shoot() to the next until the caller replaces or clears it.
  std::vector<std::function<void(Bar&)>> extra;
};

TEST_F(BarPictures, EveryBarState) {
  for (const bool dark : {false, true}) {
    host.toast_view.reset();
    // The toasts are taken before any recording starts, because a running recording keeps the bar
    // in recording mode.
    for (const auto& [kind, title, detail, id] : std::vector<
             std::tuple<Toast::Kind, std::string, std::optional<std::string>, std::optional<std::string>>>{
             {Toast::Kind::Storing, "正在存入 Tovix", "42%", "m"},
             {Toast::Kind::Stored, "已存入 Tovix", "6月3日 周会 · 产品评审", "m"},
             {Toast::Kind::NotStored, "存入 Tovix 失败", "点这里查看", "m"},
             {Toast::Kind::Cancelled, "已取消，这次录音没有保存", std::nullopt, std::nullopt}}) {
      host.toast_view = Toast{kind, title, detail, id, std::nullopt};
      shoot("toast-" + std::to_string(static_cast<int>(kind)), {364, 64}, dark);
    }
    host.toast_view.reset();
  }
  // 83 s show as 01:23, and a level of 0.12 fills the meter to 0.42.
  test::start_recording(host, input, 83, 0.12f);
  for (const bool dark : {false, true}) {
    shoot("recording", {400, 88}, dark);
  }
  // The recorder keeps these moments for all later pictures, so the plain recording was taken
  // before them.
  host.rec->add({12'000, "先确认排期，再讨论预算是否需要追加"});
  host.rec->add({30'000, ""});
  for (const bool dark : {false, true}) {
    extra = {[](Bar& b) {
      b.findChild<QLineEdit*>(QStringLiteral("note-input"))->setText(QStringLiteral("下周一前给出方案"));
    }};
    shoot("recording-moments", {400, 88}, dark);
    // Replaces the typed note instead of adding to it: this picture's new bar has an empty input
    // box and an armed cancel.
    extra = {[](Bar& b) { b.findChild<QToolButton*>(QStringLiteral("cancel"))->click(); }};
    shoot("cancel-confirm", {400, 88}, dark);
    extra.clear();
  }
  host.toggle_pause();
  for (const bool dark : {false, true}) shoot("paused", {400, 88}, dark);
  // Set by hand instead of sending Stop, so the recorder does not end and the saving state holds
  // for both pictures. TearDown sends the real Stop.
  host.rec->stopping = true;
  for (const bool dark : {false, true}) shoot("stopping", {400, 88}, dark);
}

}  // namespace
}  // namespace qv::meeting::bar
