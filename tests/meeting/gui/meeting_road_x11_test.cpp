// A meeting under the real X display, with the real hotkey registrar and the
// ALSA file device as the microphone: the meeting hotkey shows the bar without
// taking the focus, a click into its note field and typed text with Enter add
// a moment that reaches meeting.json, the hotkey again stops the recording,
// and the tray's meetings item opens the window listing that meeting.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QWindow>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/popups.h"
#include "app/gui/state.h"
#include "app/gui/tray.h"
#include "app/gui/x11_fixture.h"
#include "meeting/alsa_device.h"
#include "meeting/gui/fake_host.h"
#include "meeting/gui/meeting_ui.h"
#include "meeting/gui/meetings_window.h"
#include "meeting/gui/windows.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::meeting {
namespace {

using namespace std::chrono_literals;

using test::process_until;  // its default bound suits the real program and X server

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

bool exposed(QWidget* w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); }

class MeetingRoadX11 : public app::gui::test::X11AppTest {
 protected:
  void SetUp() override {
    device_.feed(std::string(48'000 * 4 * 2, '\x10'));
    X11AppTest::SetUp();
    if (HasFatalFailure()) return;
    init(AppLink{
        []() -> settings::Settings& { return app::gui::state().settings; },
        [] { (void)app::gui::state().settings.save(); },
        [](bool recording, std::optional<std::string> label) {
          app::gui::set_meeting_tray(recording, std::move(label));
        },
        [] { app::gui::close_popup_and_cancel_explanation(); },
        [] { return std::optional<std::string>("Ctrl+Alt+R"); },
        [] {},
    });
  }
  void TearDown() override {
    delete window::current();
    release_hotkeys();
    reset();
    app::gui::install_state(nullptr);
  }

  test::AlsaFifoDevice device_{home_.root()};
};

TEST_F(MeetingRoadX11, HotkeyBarMomentAndTheMeetingsWindow) {
  xdotool("key ctrl+alt+r");
  ASSERT_TRUE(process_until([] { return exposed(bar::current()); }));
  QWidget* bar = bar::current();
  // Centred on the test display's 1920 px wide screen.
  EXPECT_EQ(bar->geometry(), QRect(QPoint((1920 - 400) / 2, 27), bar::kRecordingSize));
  EXPECT_NE(QApplication::activeWindow(), bar) << "the bar opens without the focus";

  auto* input = bar->findChild<QLineEdit*>(QStringLiteral("note-input"));
  ASSERT_NE(input, nullptr);
  const QPoint field = input->mapToGlobal(input->rect().center());
  xdotool(fmt::format("mousemove {} {} click 1", field.x(), field.y()));
  ASSERT_TRUE(process_until([&] { return input->hasFocus(); })) << "clicking into the note takes the focus";
  xdotool("type --delay 20 'hello moment'");
  ASSERT_TRUE(process_until([&] { return input->text() == QStringLiteral("hello moment"); }));
  test::save_png(*bar, "bar-x11-typing");
  xdotool("key Return");
  ASSERT_TRUE(process_until([&] { return input->text().isEmpty(); }));

  xdotool("key ctrl+alt+r");
  std::string id;
  ASSERT_TRUE(process_until([&] {
    auto list = store::list();
    if (list.empty() || list.front().status != store::Status::Done) return false;
    id = list.front().id;
    return true;
  })) << "the hotkey again stops the recording";
  const std::string json = test::read_text(home_.app_dir() / "meetings" / id / "meeting.json");
  EXPECT_NE(json.find("\"text\": \"hello moment\""), std::string::npos) << json;

  QAction* item = nullptr;
  for (QAction* a : app::gui::state().tray->menu->actions())
    if (a->text() == QStringLiteral("会议记录…")) item = a;
  ASSERT_NE(item, nullptr);
  item->trigger();
  ASSERT_TRUE(process_until([] { return exposed(window::current()); }));
  ASSERT_TRUE(process_until([&] { return !window::current()->meetings().empty(); }));
  EXPECT_EQ(window::current()->meetings().front().id, id);
  EXPECT_EQ(window::current()->selected(), id);
}

}  // namespace
}  // namespace qv::meeting
