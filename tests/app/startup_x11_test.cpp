// The tray application under the real X display: no tray host, a hotkey held
// by another client, and the quit hotkey ending the program.
#include <QProcess>
#include <QProcessEnvironment>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/tray.h"
#include "support/temp_home.h"

namespace qv::app::gui {
namespace {

using namespace std::chrono_literals;

TEST(TrayX11, NoTrayHostMeansNoTray) {
  auto tray = build_tray(hotkey_list(settings::Hotkeys{}), true);
  // Has to stop the test here: the next line reads error(), which a successful result does not
  // have.
  ASSERT_FALSE(tray);
  EXPECT_EQ(error_chain(tray.error()), "桌面没有系统托盘");
}

TEST(QuorvaneX11, StartsPrintsItsLineAndQuitsOnItsHotkey) {
  qv::test::TempHome home;
  // Another client holds control+alt+D (the physical D key), without lock variants.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(other));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  const auto d = parse_hotkey("control+alt+KeyD", "");
  // An X keycode is the evdev code plus 8, so D, evdev 32, is keycode 40. Waiting for the checked
  // request's answer puts the grab in force before the program starts; X then refuses the same
  // combination to a second client.
  ASSERT_EQ(xcb_request_check(other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                          static_cast<xcb_keycode_t>(d.key->evdev + 8),
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            nullptr);

  QProcess program;
  program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  program.start(QStringLiteral(QV_BINARY_DIR "/src/quorvane"), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  QByteArray out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The line may arrive in pieces, so output is gathered until a newline. After 20 seconds the
  // loop gives up, and the comparison below fails instead of the test hanging.
  while (!out.contains('\n') && std::chrono::steady_clock::now() < deadline) {
    program.waitForReadyRead(200);
    out += program.readAllStandardOutput();
  }
  EXPECT_EQ(QString::fromUtf8(out),
            QStringLiteral("QuorVane 已启动：Ctrl+Alt+D 划词翻译 · Ctrl+Alt+S 截图 OCR 翻译 · Ctrl+Alt+R 会议录制 · "
                           "Ctrl+Alt+Q 退出（系统托盘也有入口）\n"));

  // The key press goes through the X server, so it reaches the program only by its own grab.
  ASSERT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  // An exit code means something only after a normal exit, hence the check before it.
  EXPECT_EQ(program.exitCode(), 0);
  // Read after the program has ended, so nothing is still to come. Both failures stand here
  // although the program printed its line and quit with 0: neither of them stops start-up.
  const QString err = QString::fromUtf8(program.readAllStandardError());
  EXPECT_TRUE(err.contains(QStringLiteral("注册快捷键 control+alt+KeyD 失败：这个组合键已被其他程序占用\n"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("创建托盘图标失败：桌面没有系统托盘\n"))) << err.toStdString();
  // The grab is held up to this point; closing the connection releases it.
  xcb_disconnect(other);
}

}  // namespace
}  // namespace qv::app::gui
