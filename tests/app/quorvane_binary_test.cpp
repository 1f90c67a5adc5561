// A few runs of the real program for exit statuses and output lines.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_home.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran run_quorvane(const std::vector<std::string>& args, const fs::path& dir) {
  std::string program = std::string(QV_BINARY_DIR) + "/src/quorvane";
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  fs::path out = dir / "out", err = dir / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Ran r;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = qv::test::read_text(out);
  r.err = qv::test::read_text(err);
  return r;
}

TEST(QuorvaneBinary, ExitStatusesAndLines) {
  qv::test::TempHome home;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"permissions"}, 0, "辅助功能：已授权\n屏幕录制：已授权\n麦克风：已授权\n", ""},
      {{"ocr"}, 1, "", "error: usage: quorvane ocr <image>\n"},
      {{"meeting-upload"}, 1, "", "error: usage: quorvane meeting-upload <meeting-id> [token]\n"},
  };
  for (const auto& c : cases) {
    Ran r = run_quorvane(c.args, home.root());
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST(QuorvaneBinary, WithoutADisplayStartUpStopsWithItsMessage) {
  qv::test::TempHome home;
  // Nothing may lead the UI library to a display of another kind either.
  std::vector<std::pair<const char*, std::string>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    ::unsetenv(name);
  }
  Ran r = run_quorvane({}, home.root());
  for (const auto& [name, value] : saved) ::setenv(name, value.c_str(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "failed to create hotkey manager: 无法连接 X 显示\n");
}

}  // namespace
