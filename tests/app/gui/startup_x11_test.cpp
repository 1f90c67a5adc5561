// The tray application under the real X display: no tray host, a hotkey held
// by another client (left out of the start-up line), and the quit hotkey
// ending the program.
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/tray.h"
#include "ocr/detail/model_files.h"
#include "support/paths.h"
#include "support/planted.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/x11_client.h"

namespace qv::app::gui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Owns the XEmbed tray selection the way a panel's tray area does.
struct TrayHost : qv::test::XClient {
  TrayHost() { own_selection("_NET_SYSTEM_TRAY_S0"); }
};

// How a test starts the program: the build's own, or another command (its
// first word the program to run) followed by the arguments.
QStringList program_command(const QStringList& args, QStringList command = {}) {
  if (command.isEmpty()) command = {QString::fromStdString(qv::test::build_path("src/quorvane"))};
  return command + args;
}

// Starts the program with `args` and gives its standard output up to its
// first line, once that is there.
QByteArray start_program(QProcess& program, const QStringList& args = {}, const QStringList& command = {}) {
  const QStringList words = program_command(args, command);
  program.start(words.front(), words.mid(1));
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
  // The held chord is not ours, so the line does not offer it.
  EXPECT_EQ(
      run_and_quit(&status, &err),
      QStringLiteral("QuorVane 已启动：未设置 划词翻译 · Ctrl+Alt+S 截图 OCR 翻译 · Ctrl+Alt+R 会议录制 · "
                     "Ctrl+Alt+Q 退出（系统托盘也有入口）\n"));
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
std::pair<int, QString> second_start(const QStringList& args, const QStringList& command = {}) {
  QProcess second;
  const QStringList words = program_command(args, command);
  second.start(words.front(), words.mid(1));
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

// A command line of any length the kernel takes: the OCR warm-up after start-up
// gets past the OCR runtime's set-up, which reads the whole command line when
// the runtime's telemetry is on. Model files it cannot use make the warm-up
// report once it is past that point.
TEST(QuorvaneX11, AHugeCommandLineSurvivesTheOcrWarmUp) {
  qv::test::TempHome home;
  const auto models = home.root() / "unusable-models";
  const ocr::ModelFiles files = ocr::model_files(models);
  for (const auto& file : {files.detection, files.classification, files.recognition})
    qv::test::write_text(file, "not a model");
  qv::test::ScopedEnv models_dir("QV_MODELS_DIR", models.string());
  qv::test::ScopedEnv telemetry("ORT_DISABLE_TELEMETRY", std::nullopt);

  QProcess program;
  ASSERT_EQ(QString::fromUtf8(start_program(program, {QString(120'000, QChar('a'))})), kStartupLine);
  QByteArray err;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!err.contains("加载 OCR 模型失败") && program.state() == QProcess::Running &&
         std::chrono::steady_clock::now() < deadline) {
    program.waitForReadyRead(200);
    err += program.readAllStandardError();
  }
  err += program.readAllStandardError();
  EXPECT_TRUE(err.contains("加载 OCR 模型失败")) << err.toStdString();
  ASSERT_EQ(program.state(), QProcess::Running) << err.toStdString();
  EXPECT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  EXPECT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.root() / ".cache"));
}

// A FIFO among the models (a file no writer ever feeds) makes the warm-up
// fail at once, and Quit still ends the program.
TEST(QuorvaneX11, AFifoAmongTheModelsHoldsNeitherTheWarmUpNorQuit) {
  qv::test::TempHome home;
  const auto models = home.root() / "models";
  const ocr::ModelFiles files = ocr::model_files(models);
  fs::create_directories(models);
  ASSERT_EQ(::mkfifo(files.detection.c_str(), 0600), 0);
  for (const auto& file : {files.classification, files.recognition})
    qv::test::write_text(file, "not a model");
  qv::test::ScopedEnv models_dir("QV_MODELS_DIR", models.string());

  QProcess program;
  ASSERT_EQ(QString::fromUtf8(start_program(program)), kStartupLine);
  const QByteArray refused =
      "加载 OCR 模型失败（" + QByteArray::fromStdString(models.string()) + "）：cannot read " +
      QByteArray::fromStdString(files.detection.filename().string()) + ": not a regular file";
  QByteArray err;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!err.contains(refused) && program.state() == QProcess::Running &&
         std::chrono::steady_clock::now() < deadline) {
    program.waitForReadyRead(200);
    err += program.readAllStandardError();
  }
  EXPECT_TRUE(err.contains(refused)) << err.toStdString();
  EXPECT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  const bool quit = program.waitForFinished(5000);
  EXPECT_TRUE(quit);
  if (!quit) {
    // A reader held on the FIFO is let go, so that the program can end.
    const int writer = ::open(files.detection.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    program.waitForFinished(20000);
  }
}

// Folders and files an older version left open to others become the user's
// alone at the next start: another user can no longer see when meetings took
// place, nor take the lock that keeps a second start out. What an update cut
// short left goes too.
TEST(QuorvaneX11, AStartMakesTheUsersFilesTheirsAloneAndClearsWhatAnUpdateLeft) {
  qv::test::TempHome home;
  const fs::path app = home.app_dir(), meetings = app / "meetings", meeting = meetings / "20250101-090000";
  qv::test::write_text(meeting / "meeting.json",
                       R"({"id":"20250101-090000","title":"周会","started_at":1735722000,"status":"done"})");
  qv::test::write_text(app / "update.log", "earlier\n");
  const char* const leftovers[] = {"download.partial", "package.bin", "apply.sh", "staging"};
  for (const char* name : {"download.partial", "package.bin", "apply.sh", "staging/quorvane-0.2.0/quorvane"})
    qv::test::write_text(app / "updates" / name, "x");
  const fs::path open_folders[] = {app, meetings, meeting, app / "updates"};
  for (const fs::path& p : {home.root(), home.config()}) fs::permissions(p, fs::perms(0755));
  for (const fs::path& p : open_folders) fs::permissions(p, fs::perms(0755));
  fs::permissions(app / "update.log", fs::perms(0644));
  const std::string others_lock = "setpriv --reuid=nobody --regid=nogroup --clear-groups flock -n '" +
                                  app.string() + "' true 2>/dev/null";
  ASSERT_EQ(std::system(others_lock.c_str()), 0);  // open to others, as it was

  const mode_t old_umask = ::umask(0);
  int status = -1;
  QString err;
  EXPECT_EQ(run_and_quit(&status, &err), kStartupLine);
  ::umask(old_umask);
  EXPECT_EQ(status, 0) << err.toStdString();
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  for (const fs::path& p : open_folders) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(mode(p), 0700u);
  }
  EXPECT_EQ(mode(app / "update.log"), 0600u);
  EXPECT_NE(std::system(others_lock.c_str()), 0);
  for (const char* name : leftovers) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::exists(app / "updates" / name));
  }
  EXPECT_EQ(qv::test::read_text(app / "update.log"), "earlier\n");
  EXPECT_TRUE(fs::exists(meeting / "meeting.json"));
}

// A relative XDG_CONFIG_HOME is no configuration folder: two starts from two
// folders share the one under HOME, and the second leaves the first alone.
TEST(QuorvaneX11, ARelativeConfigFolderIsIgnoredAndTwoFoldersMakeNoSecondInstance) {
  qv::test::TempHome home;
  qv::test::ScopedEnv relative("XDG_CONFIG_HOME", "conf");
  for (const char* folder : {"one", "two"}) fs::create_directories(home.root() / folder);
  QProcess first;
  first.setWorkingDirectory(QString::fromStdString((home.root() / "one").string()));
  ASSERT_EQ(QString::fromUtf8(start_program(first)), kStartupLine);
  QProcess second;
  second.setWorkingDirectory(QString::fromStdString((home.root() / "two").string()));
  second.start(QString::fromStdString(qv::test::build_path("src/quorvane")), {});
  EXPECT_TRUE(second.waitForFinished(20000));
  const QString err = QString::fromUtf8(second.readAllStandardError());
  EXPECT_TRUE(err.endsWith(QStringLiteral("QuorVane 已经在运行，这次不再启动\n"))) << err.toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_TRUE(fs::exists(home.root() / ".config" / "quorvane"));
  for (const char* folder : {"one", "two"}) EXPECT_FALSE(fs::exists(home.root() / folder / "conf")) << folder;
  EXPECT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  EXPECT_TRUE(first.waitForFinished(20000));
}

// Whatever stands at the lock's name, and in a folder where nothing can be
// created, a second start leaves the first alone and says why.
TEST(QuorvaneX11, WhateverStandsAtTheLocksNameASecondStartNeverRunsBesideTheFirst) {
  struct Row {
    const char* name;
    std::optional<qv::test::Planted> planted;
  };
  std::vector<Row> rows;
  for (const auto& p : qv::test::kPlantedRows) rows.push_back({p.name, p.kind});
  rows.push_back({"a folder where nothing can be created (the user nobody, a folder of root)", std::nullopt});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    qv::test::TempHome home;
    const fs::path victim = home.root() / "victim";
    QStringList command;
    if (row.planted) {
      qv::test::plant(*row.planted, home.app_dir() / "instance.lock", victim);
    } else {
      // nobody may read the folder and the program, copied where it may run it.
      fs::create_directories(home.app_dir());
      const fs::path exe = home.root() / "bin" / "quorvane";
      fs::create_directories(exe.parent_path());
      fs::copy_file(qv::test::build_path("src/quorvane"), exe);
      for (const fs::path& p : {home.root(), home.config(), home.app_dir(), exe.parent_path()})
        fs::permissions(p, fs::perms(0755));
      command = {QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                 QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                 QString::fromStdString(exe.string())};
    }
    QProcess first;
    ASSERT_EQ(QString::fromUtf8(start_program(first, {}, command)), kStartupLine)
        << first.readAllStandardError().toStdString();
    const auto [status, err] = second_start({}, command);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(err.endsWith(QStringLiteral("QuorVane 已经在运行，这次不再启动\n"))) << err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    if (row.planted == qv::test::Planted::Link) {
      EXPECT_EQ(qv::test::read_text(victim), qv::test::kVictimText);
    }
    EXPECT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
    EXPECT_TRUE(first.waitForFinished(20000));
  }
}

// The program's folder as a link to a folder elsewhere (a dotfile manager's):
// the folder it leads to is the one held, so a second start still leaves.
TEST(QuorvaneX11, AFolderThatIsALinkGuardsTheSame) {
  qv::test::TempHome home;
  const fs::path real = home.root() / "dotfiles" / "quorvane";
  fs::create_directories(real);
  fs::create_directories(home.app_dir().parent_path());
  fs::create_directory_symlink(real, home.app_dir());
  QProcess first;
  ASSERT_EQ(QString::fromUtf8(start_program(first)), kStartupLine)
      << first.readAllStandardError().toStdString();
  const auto [status, err] = second_start({});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(err.endsWith(QStringLiteral("QuorVane 已经在运行，这次不再启动\n"))) << err.toStdString();
  EXPECT_TRUE(fs::is_symlink(home.app_dir()));
  EXPECT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  EXPECT_TRUE(first.waitForFinished(20000));
}

// With a file where the program's folder should be there is no folder to
// lock (and none to save settings in): the start runs and says it is unguarded.
TEST(QuorvaneX11, WithoutItsFolderAStartRunsAndSaysItIsUnguarded) {
  qv::test::TempHome home;
  qv::test::write_text(home.app_dir(), "a file");
  int status = -1;
  QString err;
  EXPECT_EQ(run_and_quit(&status, &err), kStartupLine);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(
      err.contains(QString::fromStdString("无法防止同时运行两个 QuorVane：打不开 " + home.app_dir().string() +
                                          "：Not a directory (os error 20)\n")))
      << err.toStdString();
}

// The check after start-up fails and logs; a FIFO at update.log holds neither
// the check nor Quit, which waits for the check's thread.
TEST(QuorvaneX11, AFifoAtTheUpdateLogHoldsNeitherTheCheckNorQuit) {
  qv::test::TempHome home;
  qv::test::ScopedEnv feed("QV_UPDATE_FEED", "http://127.0.0.1:1/latest.json");  // nothing listens there
  qv::test::ScopedEnv http("QV_UPDATE_ALLOW_HTTP", "1");
  qv::test::ScopedEnv enabled("QV_UPDATE_DISABLE", std::nullopt);
  const fs::path log = home.app_dir() / "update.log";
  fs::create_directories(home.app_dir());
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  QProcess program;
  ASSERT_EQ(QString::fromUtf8(start_program(program)), kStartupLine);
  const QString skipped =
      QString::fromStdString("[update] 没有写入 " + log.string() + "：not a regular file\n");
  QString err;
  const auto checked_by = std::chrono::steady_clock::now() + 30s;
  while (!err.contains(skipped) && program.state() == QProcess::Running &&
         std::chrono::steady_clock::now() < checked_by) {
    program.waitForReadyRead(200);
    err += QString::fromUtf8(program.readAllStandardError());
  }
  EXPECT_TRUE(err.contains(QStringLiteral("[update] 网络不可用，稍后再试\n") + skipped)) << err.toStdString();
  EXPECT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  const bool quit = program.waitForFinished(5000);
  EXPECT_TRUE(quit);
  if (!quit) {
    // A writer held on the FIFO is let go, so that the program can end.
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    program.waitForFinished(20000);
    if (reader >= 0) ::close(reader);
  }
  EXPECT_EQ(fs::symlink_status(log).type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace qv::app::gui
