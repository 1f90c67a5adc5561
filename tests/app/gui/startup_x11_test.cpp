// The tray application under the real X display: no tray host, a hotkey held
// by another client, and the quit hotkey ending the program.
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/tray.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "support/x11_client.h"

namespace qv::app::gui {
namespace {

using namespace std::chrono_literals;

// Owns the XEmbed tray selection the way a panel's tray area does.
struct TrayHost : qv::test::XClient {
  TrayHost() { own_selection("_NET_SYSTEM_TRAY_S0"); }
};

// Starts the program with `args` and gives its standard output up to its
// first line, once that is there.
QByteArray start_program(QProcess& program, const QStringList& args = {}) {
  program.start(QString::fromStdString(qv::test::build_path("src/quorvane")), args);
  EXPECT_TRUE(program.waitForStarted(10000));
  QByteArray out;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // A program that ended early is not waited for.
  while (!out.contains('\n') && program.state() == QProcess::Running &&
         std::chrono::steady_clock::now() < deadline) {
    program.waitForReadyRead(200);
    out += program.readAllStandardOutput();
  }
  return out + program.readAllStandardOutput();
}

// Starts the program with `args`, returns its first line of standard output
// once it is there, then quits it with its hotkey; the exit status and standard
// error go to the out-parameters.
QString run_and_quit(int* exit_code, QString* err, const QStringList& args = {}) {
  QProcess program;
  const QByteArray out = start_program(program, args);
  EXPECT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  EXPECT_TRUE(program.waitForFinished(20000));
  *exit_code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  *err = QString::fromUtf8(program.readAllStandardError());
  return QString::fromUtf8(out);
}

const QString kStartupLine = QStringLiteral(
    "QuorVane 已启动：Ctrl+Alt+D 划词翻译 · Ctrl+Alt+S 截图 OCR 翻译 · Ctrl+Alt+R 会议录制 · "
    "Ctrl+Alt+Q 退出（系统托盘也有入口）\n");

TEST(TrayX11, BuiltOnlyWithATrayHost) {
  auto none = build_tray(hotkey_list(settings::Hotkeys{}), true);
  ASSERT_FALSE(none);
  EXPECT_EQ(error_chain(none.error()), "桌面没有系统托盘");

  TrayHost host;
  auto tray = build_tray(hotkey_list(settings::Hotkeys{}), true);
  ASSERT_TRUE(tray) << error_chain(tray.error());
  EXPECT_EQ(tray->tray->icon->toolTip(), QStringLiteral("QuorVane"));
  EXPECT_EQ(tray->tray->icon->contextMenu(), tray->tray->menu.get());
  EXPECT_FALSE(tray->tray->icon->icon().isNull());
}

TEST(QuorvaneX11, StartsPrintsItsLineAndQuitsOnItsHotkey) {
  qv::test::TempHome home;
  // Another client holds control+alt+D (the physical D key), without lock variants.
  auto other = std::make_unique<qv::test::XClient>();
  ASSERT_TRUE(other->connected());
  const auto d = parse_hotkey("control+alt+KeyD", "");
  ASSERT_TRUE(other->grab_key(d.key->evdev, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  int status = -1;
  QString err;
  EXPECT_EQ(run_and_quit(&status, &err), kStartupLine);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(err.contains(QStringLiteral("注册快捷键 control+alt+KeyD 失败：这个组合键已被其他程序占用\n")))
      << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("创建托盘图标失败：桌面没有系统托盘\n"))) << err.toStdString();
  other.reset();

  // With a tray, quitting also takes the tray's widgets down cleanly.
  TrayHost host;
  EXPECT_EQ(run_and_quit(&status, &err), kStartupLine);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(err.contains(QStringLiteral("创建托盘图标失败"))) << err.toStdString();
}

// Arguments other than --settings are ignored, the UI library's own options
// too: the program runs on the display its environment names.
TEST(QuorvaneX11, IgnoresTheUiLibrarysOwnOptions) {
  qv::test::TempHome home;
  int status = -1;
  QString err;
  EXPECT_EQ(run_and_quit(&status, &err, {QStringLiteral("-display"), QStringLiteral(":98")}), kStartupLine);
  EXPECT_EQ(status, 0) << err.toStdString();
}

// The files a start reads and could write before its first window (the
// first instance's own background work may touch others), with their bytes
// and times of change.
std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> start_files(
    const qv::test::TempHome& home) {
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> out;
  for (const char* name : {"settings.json", "instance.lock"}) {
    const auto path = home.app_dir() / name;
    out[name] = {qv::test::read_text(path), std::filesystem::last_write_time(path)};
  }
  std::error_code ec;
  out["meetings"] = {std::to_string(std::filesystem::exists(home.app_dir() / "meetings", ec)), {}};
  return out;
}

// A second start while `home`'s first runs: its exit status and standard error.
std::pair<int, QString> second_start(const QStringList& args) {
  QProcess second;
  second.start(QString::fromStdString(qv::test::build_path("src/quorvane")), args);
  EXPECT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.readAllStandardOutput(), QByteArray());
  return {second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1,
          QString::fromUtf8(second.readAllStandardError())};
}

TEST(QuorvaneX11, ASecondStartLeavesTheFirstAloneAndCanRaiseItsSettings) {
  qv::test::TempHome home;
  // The first start cleans the token and saves it: a change of its own on disk.
  qv::test::write_text(home.app_dir() / "settings.json", R"({"tovix_token": "  tok  "})");
  QProcess first;
  ASSERT_EQ(QString::fromUtf8(start_program(first)), kStartupLine);
  const auto before = start_files(home);

  const auto [status, err] = second_start({});
  EXPECT_EQ(status, 0);
  // The UI library may say something of its own first (an unset runtime folder).
  EXPECT_TRUE(err.endsWith(QStringLiteral("QuorVane 已经在运行，这次不再启动\n"))) << err.toStdString();
  EXPECT_EQ(start_files(home), before);
  EXPECT_NE(qv::test::read_text(home.app_dir() / "settings.json").find("\"tovix_token\": \"tok\""),
            std::string::npos);

  // No settings window yet; asked for by a second start, the first one shows its own.
  EXPECT_NE(std::system("xdotool search --onlyvisible --name 'QuorVane 设置' > /dev/null"), 0);
  const auto [settings_status, settings_err] = second_start({QStringLiteral("--settings")});
  EXPECT_EQ(settings_status, 0);
  EXPECT_TRUE(settings_err.endsWith(QStringLiteral("QuorVane 已经在运行，已打开它的设置窗口\n")))
      << settings_err.toStdString();
  bool raised = false;
  const auto shown_by = std::chrono::steady_clock::now() + 10s;
  while (!raised && std::chrono::steady_clock::now() < shown_by) {
    raised = std::system("xdotool search --onlyvisible --name 'QuorVane 设置' > /dev/null") == 0;
    if (!raised) first.waitForReadyRead(100);
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(start_files(home), before);

  EXPECT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  EXPECT_TRUE(first.waitForFinished(20000));
}

}  // namespace
}  // namespace qv::app::gui
