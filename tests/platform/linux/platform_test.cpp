/*
 * Exercises opening addresses and folders, the autostart entry and the mouse monitor, using
 * temporary homes and changed environment variables. For the opener, a script placed first on PATH
 * writes its arguments into a FIFO, and the test reads back what was really started. The autostart
 * tests go from the entry's path to its text and then to writing and removing it on disk; the
 * later ones take autostart_entry as the expected content, so they rely on the test that spells
 * that text out. The environment belongs to the whole process, so these tests must not run side by
 * side in threads.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/linux/autostart.h"
#include "platform/linux/mouse_monitor.h"
#include "platform/linux/open_url.h"
#include "support/planted.h"
#include "support/temp_home.h"

namespace qv::platform {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

TEST(OpenUrl, OnlyHttpAddressesWithoutLineBreaks) {
  struct Case {
    const char* name;
    // A std::string because the row with the NUL byte needs an explicit length: 20 characters of
    // address, the NUL and an x make 22. A plain C string would end at 20 and look like an address
    // that opens.
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"http", "http://example.com", true},
      {"https with a space", "https://example.com/a b", true},
      {"upper-case scheme", "HTTPS://EXAMPLE.COM", true},
      {"mixed-case scheme", "hTtP://x", true},
      {"empty", "", false},
      {"ftp", "ftp://example.com", false},
      {"mailto", "mailto:a@b.c", false},
      {"one slash", "http:/example.com", false},
      {"no slashes", "https:example.com", false},
      {"leading space", " https://example.com", false},
      {"line feed", "https://example.com/\nx", false},
      {"carriage return", "https://example.com/\rx", false},
      {"NUL byte", std::string("https://example.com/\0x", 22), false},
      {"file path", "/home/user/file.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_openable_http_url(c.url), c.opens);
  }
}

// A stand-in xdg-open on PATH that reports its argument vector through a FIFO.
class FakeOpener : public ::testing::Test {
 protected:
  TempHome home;
  // Built after home, whose root it needs, so the order of these members matters.
  fs::path fifo = home.root() / "opened";
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    fs::path bin = home.root() / "bin";
    // The argument count comes first, then each argument on its own line, so an address split at
    // its space would report 2 instead of 1. Opening the FIFO for writing holds the script until
    // next_report opens the reading end.
    write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$QV_TEST_FIFO\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::setenv("QV_TEST_FIFO", fifo.c_str(), 1);
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    ::unsetenv("QV_TEST_FIFO");
  }

  // What the next started opener reported; waits at most 20 s for it.
  std::string next_report() {
    // O_NONBLOCK lets the open return before any writer has come, which leaves the waiting to poll
    // and its time limit. Once the script closes its end, read returns 0 and the loop stops with
    // the whole report.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string got;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char buf[256];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
  }
};

TEST_F(FakeOpener, StartsTheOpenerWithOneUnchangedArgument) {
  // The first two addresses must start nothing, or their report could turn up in place of the
  // expected one or mixed into it. The third carries a space, a variable and backquotes that a
  // shell would have expanded.
  open_http_url("ftp://not-opened");
  open_http_url("https://example.com/\nnot-opened");
  open_http_url("HTTPS://Example.com/a b?q=$HOME;`id`");
  EXPECT_EQ(next_report(), "1\nHTTPS://Example.com/a b?q=$HOME;`id`\n");
  reveal_in_file_manager("/tmp/a folder/$x");
  EXPECT_EQ(next_report(), "1\n/tmp/a folder/$x\n");
}

TEST(Autostart, EntryPathFollowsTheEnvironment) {
  TempHome home;
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    std::optional<fs::path> file;
  };
  // An empty XDG_CONFIG_HOME counts as unset and falls back to HOME. An empty HOME is still used
  // and yields a relative path, while an unset one yields no path.
  const Case cases[] = {
      {"config folder set", "/x/conf", "/h", fs::path("/x/conf/autostart/quorvane.desktop")},
      {"config folder empty", "", "/h", fs::path("/h/.config/autostart/quorvane.desktop")},
      {"config folder unset", nullptr, "/h", fs::path("/h/.config/autostart/quorvane.desktop")},
      {"both empty", "", "", fs::path(".config/autostart/quorvane.desktop")},
      {"both unset", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(autostart_file(), c.file);
  }
  // The last row left both variables unset, so there is no path here: asking gives false, while
  // switching on and switching off both report the error.
  EXPECT_FALSE(launch_at_login());
  EXPECT_EQ(set_launch_at_login(true), fail("找不到自启动目录"));
  EXPECT_EQ(set_launch_at_login(false), fail("找不到自启动目录"));
}

TEST(Autostart, ExecIsEscapedForQuotingAndForStrings) {
  // Each special character is escaped for the quoted argument, and each
  // backslash then once more for the string value, so readers get the path back.
  struct Case {
    const char* name;
    std::string path, exec;
  };
  // A dollar sign gains one backslash for the quoted argument, which the string value doubles to
  // two; a single backslash becomes two and then four. The percent sign is doubled instead,
  // because Exec reads a lone one as the start of a field code.
  const Case cases[] = {
      {"plain path", "/usr/bin/quorvane", R"(Exec="/usr/bin/quorvane")"},
      {"space", "/opt/my apps/quorvane", R"(Exec="/opt/my apps/quorvane")"},
      {"dollar sign", "/opt/a$b/quorvane", R"(Exec="/opt/a\\$b/quorvane")"},
      {"quotes and backquotes", "/opt/\"q\"/`x`", R"(Exec="/opt/\\"q\\"/\\`x\\`")"},
      {"backslash", "/opt/a\\b", R"(Exec="/opt/a\\\\b")"},
      {"percent sign", "/opt/100%/q", R"(Exec="/opt/100%%/q")"},
      {"non-ASCII", "/opt/中文/q", R"(Exec="/opt/中文/q")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(autostart_entry(c.path), "[Desktop Entry]\nType=Application\nName=QuorVane\n" + c.exec +
                                           "\nX-GNOME-Autostart-enabled=true\n");
  }
}

TEST(Autostart, WrittenReadAndRemoved) {
  TempHome home;
  fs::path file = home.config() / "autostart" / "quorvane.desktop";
  EXPECT_FALSE(launch_at_login());
  EXPECT_TRUE(set_launch_at_login(false));  // nothing to remove is fine
  ASSERT_TRUE(set_launch_at_login(true));
  // The second call finds the entry already there and must succeed all the same.
  ASSERT_TRUE(set_launch_at_login(true));
  // The entry names the running program, which here is the test executable itself.
  EXPECT_EQ(read_text(file), autostart_entry(fs::read_symlink("/proc/self/exe")));
  EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file);
  EXPECT_TRUE(launch_at_login());
  EXPECT_TRUE(set_launch_at_login(false));
  EXPECT_FALSE(fs::exists(file));

  write_text(file, "");  // anything at the path counts
  EXPECT_TRUE(launch_at_login());
  fs::remove(file);

  // With HOME only, the entry lies under HOME/.config.
  ::setenv("XDG_CONFIG_HOME", "", 1);
  ASSERT_TRUE(set_launch_at_login(true));
  EXPECT_TRUE(fs::exists(home.root() / ".config" / "autostart" / "quorvane.desktop"));

  // A file where the folder should be is reported with the system's text.
  ::setenv("XDG_CONFIG_HOME", (home.root() / "blocked").c_str(), 1);
  write_text(home.root() / "blocked" / "autostart", "x");
  auto r = set_launch_at_login(true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("os error"), std::string::npos);
}

// The entry is replaced whole: what stood at its name is never written
// through, and a folder there is reported, not removed.
TEST(Autostart, WhatStandsAtTheEntrysNameIsNeverWrittenThrough) {
  for (const auto& row : test::kPlantedRows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const fs::path file = home.config() / "autostart" / "quorvane.desktop", victim = home.root() / "victim";
    test::plant(row.kind, file, victim);
    Result<void> written;
    EXPECT_TRUE(test::finishes([&] { written = set_launch_at_login(true); }, file));
    if (row.kind == test::Planted::Folder) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(), "Is a directory (os error 21)");
      EXPECT_TRUE(fs::is_directory(file / "kept"));
      // Switching off reports success although the folder stays, so its contents are checked again
      // afterwards.
      EXPECT_TRUE(set_launch_at_login(false));
      EXPECT_TRUE(fs::is_directory(file / "kept"));
    } else {
      ASSERT_TRUE(written) << written.error().message();
      // symlink_status looks at the name itself. Following a link would find the victim, a regular
      // file, and pass even with the link still in place.
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
      EXPECT_EQ(read_text(file), autostart_entry(fs::read_symlink("/proc/self/exe")));
    }
    if (row.kind == test::Planted::Link) {
      EXPECT_EQ(read_text(victim), test::kVictimText);
    }
    EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file);  // no temporary file left
  }
}

TEST(MouseMonitor, DeliversNothing) {
  MouseReceiver rx = start_mouse_monitor();
  // The channel counts as disconnected, not just empty for now, so a receiver can stop instead of
  // waiting. Asking again must not change either answer.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(rx.disconnected());
  }
}

}  // namespace
}  // namespace qv::platform
