// The recording bar's window on the real X display, as a taskbar and the
// screen see it, for a toast and for a recording: kept off the taskbar, and
// without a compositing manager cut to what it draws, so that its transparent
// parts cannot show as black.
#include <QWindow>

#include <algorithm>

#include <gtest/gtest.h>

#include "meeting/gui/fake_host.h"
#include "meeting/gui/windows.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"
#include "support/x11_client.h"

namespace qv::meeting {
namespace {

struct BarWindowX11 : ::testing::Test {
  test::TempHome home;
  test::FakeHost host;
  test::FakeInput input;

  void SetUp() override { install_host(&host); }
  void TearDown() override {
    bar::close();
    install_host(nullptr);
    if (host.rec) host.rec->send(recorder::Control::Stop);
    test::wait_until([&] { return !host.rec || host.rec->finished(); });
  }
};

TEST_F(BarWindowX11, OffTheTaskbarAndCutToWhatItDraws) {
  host.toast_view = Toast{Toast::Kind::Stored, "已存入 Tovix", std::nullopt, std::nullopt, std::nullopt};
  struct Row {
    const char* name;
    bool recording;
  };
  for (const Row row : {Row{"a toast", false}, Row{"a recording", true}}) {
    SCOPED_TRACE(row.name);
    if (row.recording) {
      host.toast_view.reset();
      test::start_recording(host, input, 0.5);
    }
    bar::open();
    QWidget* w = bar::current();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(test::process_until([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }));
    test::process_until([] { return false; }, std::chrono::milliseconds(150));

    test::XClient taskbar;
    const auto states = taskbar.window_states(static_cast<std::uint32_t>(w->winId()));
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());

    // The test display has no compositing manager.
    const QRegion shape = w->mask();
    EXPECT_TRUE(shape.contains(w->rect().center()));
    EXPECT_FALSE(shape.contains(QPoint(0, 0))) << "a corner is transparent";
    if (!row.recording) {
      EXPECT_FALSE(shape.contains(QPoint(w->width() / 2, 1))) << "so is the room above the pill";
    }
    bar::close();
    test::process_until([] { return false; }, std::chrono::milliseconds(200));
  }
}

}  // namespace
}  // namespace qv::meeting
