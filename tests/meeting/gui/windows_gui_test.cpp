// Opening and closing the recording bar and the meetings window: sizes,
// place and window kind of the bar, the remembered position, one window of
// each, and the selection rule when the meetings window is opened again.
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "meeting/gui/fake_host.h"
#include "meeting/gui/meetings_window.h"
#include "meeting/gui/windows.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::meeting {
namespace {

// Each test installs a fake host over a temporary home and drives bar:: and window::, free
// functions that keep their current widget in global state. A bar takes its size from whether the
// host is recording when it opens, and closing it may save a moved position through the host. The
// meetings window reads the store after opening, so its selection is checked once reading() is
// false. TearDown clears the shared state for the next test.
struct WindowsFixture : ::testing::Test {
  test::TempHome home;
  test::FakeHost host;
  test::FakeInput input;

  void SetUp() override { install_host(&host); }
  // The bar closes while the host is still installed, since closing may save through it. The
  // recording is stopped and waited for, so its thread has ended before the fixture's members are
  // destroyed.
  void TearDown() override {
    bar::close();
    bar::moved_position().reset();
    if (window::current()) delete window::current();
    install_host(nullptr);
    if (host.rec) host.rec->send(recorder::Control::Stop);
    test::wait_until([&] { return !host.rec || host.rec->finished(); });
  }
};

TEST_F(WindowsFixture, BarSizeAndPlaceFollowTheMode) {
  // Neither row expects this place, so a bar that honoured it would fail the geometry check.
  host.saved_settings.meeting.panel_pos = std::array<double, 2>{10.0, 700.0};
  struct Row {
    const char* name;
    bool recording;
    QRect geometry;
  };
  // Centred on the offscreen platform's 800 px wide screen, 27 px from its top.
  ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
  // Centring gives x = (800 - 364) / 2 = 218 and (800 - 400) / 2 = 200. The toast row comes first
  // because the second row's recording runs on until TearDown.
  const Row rows[] = {{"a toast", false, {218, 27, 364, 64}}, {"a recording", true, {200, 27, 400, 88}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.recording) test::start_recording(host, input, 0.5);
    bar::open();
    QWidget* w = bar::current();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), row.geometry) << "the saved position does not take part";
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
    bar::open();
    EXPECT_EQ(bar::current(), w) << "opening again changes nothing";
    bar::close();
    EXPECT_EQ(bar::current(), nullptr);
  }
  EXPECT_EQ(host.saves, 0) << "not moved, nothing saved";
}

TEST_F(WindowsFixture, ARecordingStartedUnderAToastKeepsTheToastWindow) {
  bar::open();
  test::start_recording(host, input, 0.5);
  // This call finds the bar opened before the recording and leaves it at the toast size, not the
  // 400 by 88 of a bar opened during one.
  bar::open();
  EXPECT_EQ(bar::current()->size(), bar::kToastSize);
}

TEST_F(WindowsFixture, CloseSavesAMovedPositionOnlyWhenItChanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::optional<std::array<double, 2>> saved;
    std::array<double, 2> moved;
    bool save;
  };
  // NaN equals nothing, itself included, so the last row counts as changed and 100, 40 replaces
  // it.
  const Row rows[] = {
      {"nothing saved yet", std::nullopt, {100, 40}, true},
      {"the same place", std::array<double, 2>{100, 40}, {100, 40}, false},
      {"another y", std::array<double, 2>{100, 40}, {100, 41}, true},
      {"a saved value that is not a number", std::array<double, 2>{nan, 40}, {100, 40}, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.saves = 0;
    host.saved_settings.meeting.panel_pos = row.saved;
    bar::open();
    bar::moved_position() = row.moved;
    bar::close();
    EXPECT_EQ(host.saves, row.save ? 1 : 0);
    EXPECT_EQ(host.saved_settings.meeting.panel_pos, row.save ? std::optional(row.moved) : row.saved);
    // Closing uses the position up whether or not it was saved, so it cannot leak into the next
    // bar.
    EXPECT_EQ(bar::moved_position(), std::nullopt);
  }
  host.saves = 0;
  bar::moved_position() = std::array<double, 2>{1, 2};
  bar::close();
  EXPECT_EQ(host.saves, 0) << "closing with no bar open does nothing";
}

TEST_F(WindowsFixture, AClosedBarStaysInSightFor130Milliseconds) {
  host.toast_view = Toast{Toast::Kind::Stored, "已存入 Tovix", std::nullopt, std::nullopt, std::nullopt};
  bar::open();
  // QPointer turns null when the widget is deleted, so the wait below can accept either hiding or
  // deletion.
  QPointer<QWidget> w = bar::current();
  ASSERT_NE(w, nullptr);
  const auto closed_at = std::chrono::steady_clock::now();
  bar::close();
  EXPECT_EQ(bar::current(), nullptr) << "the controller lets go at once";
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible()) << "still in sight";
  EXPECT_TRUE(w->testAttribute(Qt::WA_TransparentForMouseEvents)) << "but no longer clickable";
  // Watches the window go; the wait is the product's own 130 ms timer.
  ASSERT_TRUE(test::process_until([&] { return !w || !w->isVisible(); }, std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - closed_at, std::chrono::milliseconds(125));
}

TEST_F(WindowsFixture, OneMeetingsWindowAndTheSelectionRule) {
  store::Meeting a;
  a.id = "20250601-090000";
  a.title = "A";
  a.started_at = 1;
  a.save();
  store::Meeting b = a;
  b.id = "20250602-090000";
  b.title = "B";
  b.started_at = 2;
  b.save();

  window::open(std::nullopt);
  window::MeetingsWindow* w = window::current();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("会议记录"));
  EXPECT_EQ(w->size(), QSize(760, 500));
  EXPECT_EQ(w->minimumSize(), QSize(600, 400));
  ASSERT_TRUE(test::process_until([&] { return !w->reading(); }));
  EXPECT_EQ(w->selected(), b.id);
  EXPECT_EQ(host.popups_closed, 1);

  // This click only arms the confirmation; b stays in place, and the opens below show what keeps
  // or drops the armed state.
  w->findChild<QToolButton*>(QStringLiteral("delete"))->click();
  window::open(b.id);
  EXPECT_EQ(window::current(), w) << "never two windows";
  EXPECT_TRUE(w->confirm_delete()) << "the same meeting keeps the confirmation armed";
  window::open(std::nullopt);
  EXPECT_EQ(w->selected(), b.id);
  EXPECT_TRUE(w->confirm_delete()) << "no id changes nothing";
  // Moving to another meeting disarms it, so a confirmation begun for b cannot carry over to a.
  window::open(a.id);
  EXPECT_EQ(w->selected(), a.id);
  EXPECT_FALSE(w->confirm_delete());

  w->close();
  // No event loop runs between these lines, so a deletion posted by close() is carried out here by
  // hand. The old pointer w may be gone afterwards.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window::current(), nullptr) << "closing forgets the window";
  window::open(std::nullopt);
  EXPECT_NE(window::current(), nullptr);
  EXPECT_FALSE(window::current()->confirm_delete());
}

}  // namespace
}  // namespace qv::meeting
