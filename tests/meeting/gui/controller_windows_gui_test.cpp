// The bar and the meetings window as the installed controller drives them,
// with the controller's seams (recorder on a fed input, uploads the test
// answers, the test's clock) and ticks run by the test: a failed start opens
// the window with its error, and a failed upload's toast leads to the meeting.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "meeting/gui/bar_view.h"
#include "meeting/gui/fake_host.h"
#include "meeting/gui/meeting_ui.h"
#include "meeting/gui/meetings_window.h"
#include "meeting/gui/windows.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::meeting {
namespace {

using namespace std::chrono_literals;

// init() is given lambdas that capture this fixture, so the settings, clock and upload list must
// live until TearDown has called reset(). Setting start_error before a start makes that start
// fail; left empty, a real recorder starts on the fed input.
struct ControllerWindows : ::testing::Test {
  test::TempHome home;
  test::FakeInput input;
  settings::Settings saved;
  // Stands still unless a test moves it, and neither test does.
  SteadyTime now = SteadyTime() + 1000h;
  std::optional<std::string> start_error;
  // One entry for each upload asked for: the meeting's id and the channel into which the test
  // sends the stages an uploader would report.
  std::vector<std::pair<std::string, upload::Stages>> uploads;

  void SetUp() override {
    // With a blank token the detail's banner would ask for one, and the second test would not find
    // the upload error there.
    saved.tovix_token = "tok";
    init(AppLink{[this]() -> settings::Settings& { return saved; }, [] {},
                 [](bool, std::optional<std::string>) {}, [] {},
                 [] { return std::optional<std::string>("Ctrl+Alt+R"); }, [] {}},
         Services{[this]() -> std::expected<recorder::Recorder, std::string> {
                    if (start_error) return std::unexpected(*start_error);
                    return recorder::Recorder::start(input.options());
                  },
                  [this](store::Meeting m, std::string, upload::Stages s) {
                    // Starts no work: the upload stays open until the test sends a stage and
                    // closes the channel.
                    uploads.emplace_back(m.id, s);
                    return qv::Thread();
                  },
                  Clock{[this] { return now; }}});
  }
  void TearDown() override {
    // The views go first, while the controller that drives them is still installed. The window may
    // never have been opened; deleting a null pointer does nothing.
    bar::close();
    delete window::current();
    reset();
  }
};

TEST_F(ControllerWindows, AFailedStartOpensTheWindowWithItsError) {
  start_error = "无法创建会议文件夹：Permission denied";
  meetings().start();
  window::MeetingsWindow* w = window::current();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(bar::current(), nullptr) << "no bar for a failed start";
  EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("start-error-text"))->text(),
            QStringLiteral("无法开始录制：无法创建会议文件夹：Permission denied"));
  w->findChild<QToolButton*>(QStringLiteral("dismiss-error"))->click();
  EXPECT_EQ(meetings().last_error(), std::nullopt);
  // isVisibleTo(w) tells whether the banner is hidden within the window, even if the window itself
  // is not on screen.
  EXPECT_FALSE(w->findChild<QWidget*>(QStringLiteral("start-error"))->isVisibleTo(w));
}

TEST_F(ControllerWindows, AFailedUploadsToastLeadsToTheMeeting) {
  meetings().toggle();
  ASSERT_NE(bar::current(), nullptr);
  EXPECT_EQ(bar::current()->size(), bar::kRecordingSize);
  const std::string id = meetings().recorder()->id();
  // 16'000 samples at 16 per millisecond make 1'000 ms. Nothing more is fed, so the wait below can
  // ask for exactly that value.
  input.push(16'000, 0.2f);
  ASSERT_TRUE(test::wait_until([&] { return meetings().recorder()->elapsed_ms() == 1'000; }));
  meetings().toggle();
  ASSERT_TRUE(test::wait_until([&] { return meetings().recorder()->finished(); }));
  // Ticks come only from the test, so this one has to follow finished(): after it, exactly one
  // upload must have been asked for.
  meetings().tick();
  ASSERT_EQ(uploads.size(), 1u);

  // The recording's window is on its way out; the storing toast gets a new one.
  QWidget* toast_bar = bar::current();
  ASSERT_NE(toast_bar, nullptr);
  EXPECT_EQ(toast_bar->size(), bar::kToastSize);
  // The failure reaches the toast in two steps: the tick takes the stage from the channel, then
  // sync(), called by hand, brings the bar up to date.
  uploads[0].second->send(upload::Failed{"网络不可用，稍后再试"});
  uploads[0].second->close();
  meetings().tick();
  static_cast<bar::Bar*>(toast_bar)->sync();
  auto* pill = toast_bar->findChild<QWidget*>(QStringLiteral("toast"));
  ASSERT_TRUE(pill->isVisibleTo(toast_bar));
  QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());

  window::MeetingsWindow* w = window::current();
  ASSERT_NE(w, nullptr) << "点这里查看 opens the meetings window";
  // The selection is set before the list has been read; the detail's widgets are looked for only
  // once the read is done.
  EXPECT_EQ(w->selected(), id);
  ASSERT_TRUE(test::process_until([&] { return !w->reading(); })) << "the store is read off the UI thread";
  ASSERT_NE(w->findChild<QLabel*>(QStringLiteral("attention-text")), nullptr);
  EXPECT_EQ(w->findChild<QLabel*>(QStringLiteral("attention-text"))->text(),
            QStringLiteral("网络不可用，稍后再试"));
  EXPECT_NE(w->findChild<QPushButton*>(QStringLiteral("save")), nullptr);
}

}  // namespace
}  // namespace qv::meeting
