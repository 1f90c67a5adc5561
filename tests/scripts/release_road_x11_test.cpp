// The release road as a releaser and a user travel it, with the real tools:
// scripts/package on this build, the package unpacked into a folder of its own,
// the manifest made by scripts/sign-release with the key this build trusts, the
// feed on 127.0.0.1, the program started as a user starts it, the update
// window's button pressed with xdotool, the swap, the new process, and a
// second update from that new installation.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_info.h"
#include "core/endpoints.h"
#include "fakes/update_feed.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

extern char** environ;

namespace qv::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Standard output of a shell command; empty when it fails.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  return ::pclose(pipe) == 0 ? out : std::string();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Waits for `done` while reaping the processes that end below this one: the
// swap script waits for the old program, and a zombie still counts as running.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// The process whose program file is `program`, other than `other`, if any.
std::optional<pid_t> process_of(const fs::path& program, pid_t other) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::error_code link_ec;
    if (pid != other && fs::read_symlink(e.path() / "exe", link_ec) == program) return pid;
  }
  return std::nullopt;
}

class ReleaseRoad : public ::testing::Test {
 protected:
  ReleaseRoad() {
    // The swap script and the program it starts outlive their parents; this
    // process takes them in so that it can reap them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    install = home.root() / ".local" / "opt" / "quorvane";
    log = home.app_dir() / "update.log";
  }
  ~ReleaseRoad() override {
    for (pid_t pid : started) ::kill(pid, SIGKILL);
    wait_for([] { return ::waitpid(-1, nullptr, WNOHANG) < 0; }, 10s);
  }

  // Starts the installed program as a user would, its output into files.
  pid_t start_program() {
    const fs::path out = home.root() / "program.out", err = home.root() / "program.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = (install / "quorvane").string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    started.push_back(pid);
    return pid;
  }

  // The update window of `pid` once it shows, as xdotool sees it.
  std::string update_window(pid_t pid) {
    std::string window;
    wait_for(
        [&] {
          window =
              trimmed(capture("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
          return !window.empty() && window.find('\n') == std::string::npos &&
                 trimmed(capture("xdotool getwindowname " + window)) == "软件更新";
        },
        60s);
    return window;
  }

  // Presses the update window's step button: the emphasised one left of the
  // close button at the bottom right, whatever its label's width.
  void press_step(const std::string& window) {
    const std::string geometry = capture("xdotool getwindowgeometry --shell " + window);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &w, &h), 4)
        << geometry;
    const int bx = x + w - kStepRightFromEdge, by = y + h - kStepUpFromEdge;
    // --sync waits for the pointer to move, and waits its whole time out when
    // it already lies there (the second press, or the next version's window).
    int px = -1, py = -1;
    std::sscanf(capture("xdotool getmouselocation --shell").c_str(), "X=%d\nY=%d", &px, &py);
    const std::string move =
        px == bx && py == by ? "" : "mousemove --sync " + std::to_string(bx) + " " + std::to_string(by) + " ";
    ASSERT_EQ(std::system(("xdotool " + move + "click 1").c_str()), 0);
  }

  // One whole update of the installation running as `pid`: the window offers
  // the release, the button downloads it, the button applies it, the program
  // quits, the script swaps and starts the new version. Answers its process.
  pid_t update_from(pid_t pid, int swaps_before) {
    std::string window = update_window(pid);
    EXPECT_FALSE(window.empty()) << test::read_text(home.root() / "program.err");
    if (window.empty()) return -1;
    const ino_t old_inode = fs::exists(install / "quorvane") ? inode(install / "quorvane") : 0;
    press_step(window);  // 下载并安装
    EXPECT_TRUE(wait_for([&] {
      return count_of(test::read_text(log), "更新已下载并校验通过") > swaps_before;
    })) << test::read_text(log);
    press_step(window);  // 重启并完成更新
    EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0; })) << "the old version did not quit";
    EXPECT_TRUE(wait_for([&] { return count_of(test::read_text(log), "替换完成") > swaps_before; }))
        << test::read_text(log);
    std::optional<pid_t> next;
    EXPECT_TRUE(wait_for([&] { return (next = process_of(install / "quorvane", pid)).has_value(); }))
        << "no new process";
    EXPECT_NE(inode(install / "quorvane"), old_inode);
    EXPECT_TRUE(fs::is_regular_file(install / ".quorvane-install"));  // the marker came with the package
    EXPECT_FALSE(fs::exists(install.string() + ".incoming"));
    EXPECT_FALSE(fs::exists(install.string() + ".previous"));
    EXPECT_FALSE(fs::exists(home.app_dir() / "updates" / "staging"));
    if (next) started.push_back(*next);
    return next.value_or(-1);
  }

  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Where the step button lies from the window's bottom right corner: the
  // layout's 20 px margin, the close button ("稍后", 56 px) and the row's 8 px
  // spacing to its right, then 18 px into it; the middle of a 30 px high button.
  static constexpr int kStepRightFromEdge = 20 + 56 + 8 + 18;
  static constexpr int kStepUpFromEdge = 20 + 15;

  TempHome home;
  fs::path install, log;
  std::vector<pid_t> started;
};

TEST_F(ReleaseRoad, PackageInstallsAndUpdatesItselfTwice) {
  const std::string source = qv::test::source_path(), build = qv::test::build_path();
  // The private half of the key this build trusts: the one scripts/test makes
  // for the build folder, or the repository's test key for a build given that.
  fs::path key;
  for (const fs::path candidate :
       {build + "/test-release-key.pem", source + "/tests/fakes/update-test-key.pem"}) {
    const std::string public_half = trimmed(capture(
        "openssl pkey -in " + quote(candidate) + " -pubout -outform DER 2>/dev/null | tail -c 32 | base64"));
    if (fs::exists(candidate) && public_half == built_in_endpoints().update_public_key) key = candidate;
  }
  ASSERT_FALSE(key.empty()) << "this build must trust a key whose private half the test holds (configure it "
                               "with scripts/test, which makes build/test-release-key.pem)";

  // The releaser: one package of this build, and its signed manifest.
  const fs::path dist = home.root() / "dist";
  // For tests: this build trusts a key whose private half lies in it, and calls
  // the default hosts.
  const std::string made =
      trimmed(capture(source + "/scripts/package --for-tests " + quote(build) + " " + quote(dist)));
  const fs::path package = dist / ("quorvane-" + std::string(build::kVersion) + "-linux-x86_64.tar.gz");
  ASSERT_EQ(made, package.string());
  std::set<std::string> expected = {"quorvane/",
                                    "quorvane/.quorvane-install",
                                    "quorvane/quorvane",
                                    "quorvane/quorvane.desktop",
                                    "quorvane/quorvane.png",
                                    "quorvane/lib/",
                                    "quorvane/lib/libonnxruntime.so.1",
                                    "quorvane/lib/libquorvane-net.so",
                                    "quorvane/lib/libquorvane-ocr.so",
                                    "quorvane/lib/libquorvane-update.so",
                                    "quorvane/models/"};
  for (const auto& m : fs::directory_iterator(qv::test::models_source_dir()))
    expected.insert("quorvane/models/" + m.path().filename().string());
  std::set<std::string> listed;
  const std::string listing = capture("tar -tzf " + quote(package));
  for (std::size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1)
    listed.insert(listing.substr(at, nl - at));
  EXPECT_EQ(listed, expected);

  write_text(home.root() / "notes.txt", "修复了一些问题。\n\"引号\" 与 \\ 反斜杠\n");
  const std::string manifest =
      capture(source + "/scripts/sign-release " + quote(key) + " " + quote(package) + " --version " +
              newer_version() + " --notes " + quote(home.root() / "notes.txt"));
  ASSERT_FALSE(manifest.empty());
  FakeServices fake;
  Release release;
  release.file = package.filename().string();
  release.package = test::read_text(package);
  publish(fake, manifest, release);

  // The user: the package unpacked into a folder of its own.
  fs::create_directories(install.parent_path());
  ASSERT_EQ(std::system(("tar -xzf " + quote(package) + " -C " + quote(install.parent_path())).c_str()), 0);
  ScopedEnv no_models("QV_MODELS_DIR", std::nullopt);
  {
    SCOPED_TRACE("the unpacked program finds its libraries and models by itself");
    const fs::path image = home.root() / "road.png";
    ASSERT_EQ(std::system(("convert -background white -fill black -font Noto-Sans-CJK-SC -pointsize 48 "
                           "label:'Release Road' -bordercolor white -border 40 " +
                           quote(image))
                              .c_str()),
              0);
    const auto r = run_program((install / "quorvane").string(), {"ocr", image.string()}, home.root());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Release Road"), std::string::npos) << r.out;
  }

  ScopedEnv feed("QV_UPDATE_FEED", fake.url() + kFeedFolder + "/latest.json");
  ScopedEnv allow_http("QV_UPDATE_ALLOW_HTTP", "1");
  ScopedEnv enabled("QV_UPDATE_DISABLE", std::nullopt);
  const pid_t first = start_program();
  const pid_t second = update_from(first, 0);
  ASSERT_GT(second, 0);
  const pid_t third = update_from(second, 1);
  ASSERT_GT(third, 0);
  EXPECT_EQ(count_of(test::read_text(log), "替换完成"), 2) << test::read_text(log);
  EXPECT_EQ(fake.requests_to(std::string(kFeedFolder) + "/" + release.file).size(), 2u);
}

}  // namespace
}  // namespace qv::test
