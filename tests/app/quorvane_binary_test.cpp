// A few runs of the real program for exit statuses and output lines.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using qv::test::ProgramRun;

// Both tests pass the root of their own TempHome, so a run's folder lasts just as long as its
// test.
ProgramRun run_quorvane(const std::vector<std::string>& args, const fs::path& dir) {
  return qv::test::run_program(qv::test::build_path("src/quorvane"), args, dir);
}

TEST(QuorvaneBinary, ExitStatusesAndLines) {
  qv::test::TempHome home;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Status and both streams are compared whole, so one extra line on either stream fails the case.
  // The two usage errors leave standard output empty and exit with 1.
  const Case cases[] = {
      {"a subcommand that succeeds",
       {"permissions"},
       0,
       "辅助功能：已授权\n屏幕录制：已授权\n麦克风：已授权\n",
       ""},
      {"a subcommand without its argument", {"ocr"}, 1, "", "error: usage: quorvane ocr <image>\n"},
      {"another without its argument",
       {"meeting-upload"},
       1,
       "",
       "error: usage: quorvane meeting-upload <meeting-id> [token]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun r = run_quorvane(c.args, home.root());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(QuorvaneBinary, WithoutADisplayStartUpStopsWithItsMessage) {
  qv::test::TempHome home;
  // Nothing may lead the UI library to a display of another kind either.
  std::vector<std::pair<const char*, std::string>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    // The value is copied into a string before unsetenv, because the pointer getenv returned need
    // not stay valid after it.
    if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
    ::unsetenv(name);
  }
  ProgramRun r = run_quorvane({}, home.root());
  // Only names that were set come back; the others stay unset. This runs before the checks, and
  // nothing between the removal and here returns early, so later tests in this process find their
  // display again.
  for (const auto& [name, value] : saved) ::setenv(name, value.c_str(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "failed to create hotkey manager: 无法连接 X 显示\n");
}

}  // namespace
