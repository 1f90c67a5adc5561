// The install target and the swap script, run for real with bash in temporary
// trees (never the test program's own folder).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/planted.h"
#include "support/run_program.h"
#include "update/detail/staging.h"
#include "update/detail/updates_dir.h"
#include "update/install.h"
#include "update/update_fixture.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
pid_t gone_pid() {
  // The child exits at once and waitpid reaps it. Without the reap it would stay as a zombie whose
  // id still names a process, and the script would take the old version for running.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A new version that tells the path it was started by and the script's
// variables it inherited, written whole at once.
constexpr const char* kNewVersion =
    "#!/bin/bash\n"
    "{ echo \"$0\"; env | grep -E '^QV_UPDATE_(PID|DEST|SRC|CLEANUP|KIND|EXE|LOG)=' || true; } "
    "> \"$QV_TEST_STARTED.tmp\"\n"
    "mv \"$QV_TEST_STARTED.tmp\" \"$QV_TEST_STARTED\"\n";

// Each test works on places below one temporary root: the old installation, the staged new version
// inside the folder to clean up, and the log. The script gets them as environment variables,
// through vars() and run().
class SwapScript : public ::testing::Test {
 protected:
  SwapScript() {
    root = home.root();
    dest = root / "apps" / "quorvane";
    src = root / "updates" / "staging" / "quorvane-0.2.0";
    cleanup = root / "updates" / "staging";
    log = root / "update.log";
    started = root / "started";
    // old-only.txt is in the old version alone. Its absence after a swap shows that the folder was
    // replaced and not merely copied over.
    test::write_tree(dest, {{"quorvane", "old"}, {"old-only.txt", "o"}, {std::string(kInstallMarker), ""}});
    // The new version tells that it started, from the folder it was started in.
    test::write_tree(src, {{"quorvane", kNewVersion},
                           {".hidden", "h"},
                           {"models/m.onnx", "m"},
                           {std::string(kInstallMarker), ""}});
    test::write_text(root / "apply.sh", swap_script(3, "0.01"));
  }

  // The vector holds the variables for as long as the program runs. They go out of scope after the
  // result has been taken, so no round passes its values on to the next.
  test::ProgramRun run(const std::map<std::string, std::string>& vars) {
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    env.push_back(std::make_unique<test::ScopedEnv>("QV_TEST_STARTED", started.string()));
    for (const auto& [name, value] : vars)
      env.push_back(std::make_unique<test::ScopedEnv>(name.c_str(), value));
    return test::run_program("/bin/bash", {(root / "apply.sh").string()}, root);
  }

  // The paths are read from the fields at the time of the call, so a test that changes dest must
  // do so before calling this.
  std::map<std::string, std::string> vars(pid_t pid) {
    return {{"QV_UPDATE_PID", std::to_string(pid)},
            {"QV_UPDATE_DEST", dest.string()},
            {"QV_UPDATE_SRC", src.string()},
            {"QV_UPDATE_CLEANUP", cleanup.string()},
            {"QV_UPDATE_KIND", "dir"},
            {"QV_UPDATE_EXE", "quorvane"},
            {"QV_UPDATE_LOG", log.string()}};
  }

  void expect_old_version_in_place() {
    EXPECT_EQ(test::read_text(dest / "quorvane"), "old");
    EXPECT_TRUE(fs::exists(dest / "old-only.txt"));
    EXPECT_FALSE(fs::exists(fs::path(dest.string() + ".previous")));
    EXPECT_FALSE(fs::exists(fs::path(dest.string() + ".incoming")));
    EXPECT_FALSE(fs::exists(started));
  }

  test::TempHome home;
  fs::path root, dest, src, cleanup, log, started;
};

TEST_F(SwapScript, ReplacesTheInstallationAndStartsTheNewVersion) {
  const auto r = run(vars(gone_pid()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_text(dest / "quorvane").substr(0, 11), "#!/bin/bash");
  // Adding the owner's execute bit changes nothing if it is already set: 0700 | 0100 is 0700,
  // while 0600 | 0100 gives 0700 and the comparison fails.
  EXPECT_TRUE(fs::status(dest / "quorvane").permissions() ==
              (fs::status(dest / "quorvane").permissions() | fs::perms::owner_exec));
  // A shell pattern such as * normally skips names that begin with a dot, so a hidden file shows
  // that the copy did not miss such entries.
  EXPECT_EQ(test::read_text(dest / ".hidden"), "h");
  EXPECT_EQ(test::read_text(dest / "models" / "m.onnx"), "m");
  EXPECT_FALSE(fs::exists(dest / "old-only.txt"));
  EXPECT_FALSE(fs::exists(fs::path(dest.string() + ".previous")));
  EXPECT_FALSE(fs::exists(fs::path(dest.string() + ".incoming")));
  EXPECT_FALSE(fs::exists(cleanup));
  // The new version runs on its own and may write its mark after the script has ended. It renames
  // a finished file into place, so the mark is complete once it exists.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(started) && !test::read_text(started).empty(); }));
  // The new version also prints each of the script's QV_UPDATE variables that it inherited, one
  // per line. A text of just the path line shows that the script removed them before starting it.
  EXPECT_EQ(test::read_text(started), (dest / "quorvane").string() + "\n");
  const std::string text = test::read_text(log);
  EXPECT_TRUE(text.starts_with("---- ")) << text;
  EXPECT_TRUE(text.ends_with(" 开始替换 ----\n替换完成\n")) << text;
}

TEST_F(SwapScript, RefusalsLeaveTheInstallationAlone) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string log_line;  // last line of the log
    std::string err;
  };
  // v is a copy, so each row changes one variable of its own map and leaves the others as in a
  // good run.
  auto with = [&](std::map<std::string, std::string> v, const char* key, std::string value) {
    v[key] = std::move(value);
    return v;
  };
  // The row with a running process uses the test's own id, which is alive for as long as the
  // script runs. The row with a missing source gets past the first checks and fails at the copy,
  // so it also covers the way back to the old version.
  const Row rows[] = {
      {"empty kind", with(vars(gone_pid()), "QV_UPDATE_KIND", ""), "", "缺少替换所需的信息\n"},
      {"empty process id", with(vars(gone_pid()), "QV_UPDATE_PID", ""), "", "缺少替换所需的信息\n"},
      {"old process still running", vars(::getpid()), "旧版本还在运行，没有替换", ""},
      {"copy fails: restored", with(vars(gone_pid()), "QV_UPDATE_SRC", (root / "missing").string()),
       "复制新版本失败，正在恢复旧版本", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(log);
    const auto r = run(row.vars);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(row.err)) << r.err;
    const std::string text = test::read_text(log);
    EXPECT_TRUE(text.ends_with(row.log_line + "\n")) << text;
    expect_old_version_in_place();
    // A refusal leaves the staged version where it is, while a finished swap removes it.
    EXPECT_TRUE(fs::exists(cleanup));
  }
}

// The script appends to the log by its name: what someone else left there
// neither holds the swap nor receives its lines, and each skipped line is
// said on standard error.
TEST_F(SwapScript, WhatStandsAtTheLogsNameNeitherHoldsTheSwapNorTakesItsLines) {
  const fs::path victim = root / "victim";
  for (const auto& row : test::kPlantedRows) {
    SCOPED_TRACE(row.name);
    // The round before replaced dest and removed the staging folder with src in it, so both are
    // built again.
    fs::remove_all(dest);
    test::write_tree(dest, {{"quorvane", "old"}, {std::string(kInstallMarker), ""}});
    test::write_tree(src, {{"quorvane", "#!/bin/bash\n"}, {std::string(kInstallMarker), ""}});
    fs::remove_all(log);
    test::plant(row.kind, log, victim);
    const auto planted = fs::symlink_status(log).type();
    test::ProgramRun r;
    EXPECT_TRUE(test::finishes([&] { r = run(vars(gone_pid())); }, log));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_text(dest / "quorvane"), "#!/bin/bash\n");
    const std::string skipped = "没有写入 " + log.string() + "：" +
                                (row.kind == test::Planted::Link     ? "a symbolic link, not followed"
                                 : row.kind == test::Planted::Folder ? "Is a directory"
                                                                     : "not a regular file") +
                                "\n";
    // A good swap logs two lines, the heading at the start and the closing one. Each is skipped on
    // its own, so the same notice comes twice.
    EXPECT_EQ(r.err, skipped + skipped);
    EXPECT_EQ(fs::symlink_status(log).type(), planted);
    if (row.kind == test::Planted::Link) {
      EXPECT_EQ(test::read_text(victim), test::kVictimText);
    }
  }
}

TEST_F(SwapScript, ValuesNeverBecomeScriptText) {
  // A destination that would run a command if it were pasted into the script.
  // The command names its mark by full path, so it is found wherever the script runs.
  const fs::path mark = root / "pwned";
  // The full path of the mark has slashes, so this is a chain of nested folders that starts with
  // "q$(touch " and ends in "pwned)". vars() is called after the change and passes the new dest
  // on.
  dest = root / "apps" / ("q$(touch " + mark.string() + ")");
  test::write_tree(dest, {{"quorvane", "old"}});
  const auto r = run(vars(gone_pid()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(mark));
  // Shows that the swap really took place at the odd path, and did not just stop without running
  // the command.
  EXPECT_EQ(test::read_text(dest / ".hidden"), "h");
}

// Every file below `dir` with its content, and whether each can be executed.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  // Maps each relative path to its content, with "|x" added for an executable file, so comparing
  // two maps with == covers names, contents and the execute bit. Empty folders leave no entry, and
  // a folder that is missing gives an empty map.
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const bool exec = (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    files[fs::relative(e.path(), dir).string()] = test::read_text(e.path()) + (exec ? "|x" : "");
  }
  return files;
}

// The swap script killed with SIGKILL before each command it runs that touches
// a file (a copy copies one entry first, so the kill lands in its middle).
class SwapKilled : public ::testing::Test {
 protected:
  SwapKilled() {
    root = home.root();
    dest = root / "apps" / "quorvane";
    src = root / "staging" / "quorvane";
    tools = root / "tools";
    count = root / "count";
    test::write_text(root / "apply.sh", swap_script(3, "0.01"));
    write_tools();
  }

  // The wrappers come first on the PATH, so a wrapper that called its tool by bare name would
  // start itself again; a full path avoids that.
  static std::string real(const std::string& tool) {
    for (const char* dir : {"/usr/bin/", "/bin/"})
      if (fs::exists(dir + tool)) return dir + tool;
    return tool;
  }

  void write_tools() {
    // Each wrapper adds one to a counter shared through a file. When the number equals
    // QV_TEST_KILL_AT it kills its parent, the shell that runs the script, in place of doing its
    // work; otherwise it hands over to the real tool. With kill_at 3, commands 1 and 2 run in full
    // and the third does not.
    for (const std::string tool : {"rm", "mkdir", "cp", "sync", "perl", "mv", "chmod"}) {
      std::string s =
          "#!/bin/bash\n"
          "n=$(( $(cat \"$QV_TEST_COUNT\") + 1 )); echo $n > \"$QV_TEST_COUNT\"\n"
          "if [ \"$n\" = \"${QV_TEST_KILL_AT:-}\" ]; then\n";
      // The last two arguments of the call are the source and the target. The loop copies the
      // first entry it finds and stops, which leaves the target half filled at the kill.
      if (tool == "cp")
        s += "  for f in \"${@: -2:1}\"/*; do " + real("cp") + " -R \"$f\" \"${@: -1}\"; break; done\n";
      s += "  kill -KILL $PPID\n  exit 137\nfi\n";
      // A failing perl sends the script from the single exchange to the two plain renames. The
      // counter and the kill come before this line, so the failed call is still a point to be
      // killed at.
      if (tool == "perl") s += "[ -n \"${QV_TEST_NO_EXCHANGE:-}\" ] && exit 1\n";
      // exec gives the wrapper's process to the tool, so the script sees the tool's own exit
      // status.
      s += "exec " + real(tool) + " \"$@\"\n";
      test::write_text(tools / tool, s);
      fs::permissions(tools / tool, fs::perms::owner_all);
    }
    test::write_text(tools / "sleep", "#!/bin/bash\n");  // the wait for a gone process is moot here
    fs::permissions(tools / "sleep", fs::perms::owner_all);
  }

  void fresh_trees() {
    // A killed run may leave the two side folders, which would otherwise reach the next round.
    for (const auto& p :
         {dest, src, fs::path(dest.string() + ".incoming"), fs::path(dest.string() + ".previous")})
      fs::remove_all(p);
    test::write_tree(
        dest,
        {{"quorvane", "#!/bin/bash\necho old\n"}, {"old-only.txt", "o"}, {std::string(kInstallMarker), ""}});
    test::write_tree(src, {{"quorvane", "#!/bin/bash\necho new\n"},
                           {".hidden", "h"},
                           {"lib/libx.so", std::string(100000, 'l')},
                           {"models/m.onnx", "m"},
                           {std::string(kInstallMarker), ""}});
    fs::permissions(dest / "quorvane", fs::perms::owner_all);
    fs::permissions(src / "quorvane", fs::perms::owner_all);
    // Taken after the modes are set, because tree_of notes the execute bit as well.
    old_tree = tree_of(dest);
    new_tree = tree_of(src);
    test::write_text(count, "0");
  }

  // Runs the script; `kill_at` 0 lets it run to its end. Answers the number of
  // commands it ran.
  int run(int kill_at, bool exchange) {
    // Ahead of the system folders, so that the script's bare tool names find the wrappers.
    test::ScopedEnv path("PATH", tools.string() + ":" + std::getenv("PATH"));
    test::ScopedEnv counter("QV_TEST_COUNT", count.string());
    // The first command gets number 1, so a kill_at of 0 matches none.
    test::ScopedEnv kill("QV_TEST_KILL_AT", std::to_string(kill_at));
    test::ScopedEnv no_exchange("QV_TEST_NO_EXCHANGE",
                                exchange ? std::nullopt : std::optional<std::string>("1"));
    const std::map<std::string, std::string> vars = {{"QV_UPDATE_PID", std::to_string(gone_pid())},
                                                     {"QV_UPDATE_DEST", dest.string()},
                                                     {"QV_UPDATE_SRC", src.string()},
                                                     {"QV_UPDATE_CLEANUP", ""},
                                                     {"QV_UPDATE_KIND", "dir"},
                                                     {"QV_UPDATE_EXE", "quorvane"},
                                                     {"QV_UPDATE_LOG", (root / "update.log").string()}};
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const auto& [name, value] : vars) env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    last = test::run_program("/bin/bash", {(root / "apply.sh").string()}, root);
    return std::stoi(test::read_text(count));
  }

  // The version that `dir` holds whole, started: "old", "new", or "" when none.
  std::string whole_version_at(const fs::path& dir) {
    const auto tree = tree_of(dir);
    // A half-copied tree equals neither version and is answered before anything in it is run.
    // Otherwise the program prints "old\n" or "new\n", and its first three characters are the
    // answer.
    if (tree != old_tree && tree != new_tree) return "";
    const auto r = test::run_program((dir / "quorvane").string(), {}, root);
    return r.status == 0 ? r.out.substr(0, 3) : "";
  }

  test::TempHome home;
  fs::path root, dest, src, tools, count;
  std::map<std::string, std::string> old_tree, new_tree;
  test::ProgramRun last;
};

TEST_F(SwapKilled, EveryMomentLeavesAWholeVersion) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "renames in one exchange" : "file system without an exchange: two renames");
    fresh_trees();
    const int points = run(0, exchange);
    ASSERT_EQ(last.status, 0) << last.err;
    ASSERT_EQ(whole_version_at(dest), "new");
    // With no wrapper in use the count would stay 0 and the loop below would pass without testing
    // anything; the lower bound rules that out.
    EXPECT_GE(points, 7);
    for (int k = 1; k <= points; ++k) {
      SCOPED_TRACE("killed before command " + std::to_string(k));
      fresh_trees();
      run(k, exchange);
      // run_program gives -1 here for a shell ended by the signal, so this makes sure that the
      // kill really happened.
      ASSERT_EQ(last.status, -1) << "not killed: " << last.err;
      const std::string at_dest = whole_version_at(dest);
      if (exchange) {
        EXPECT_NE(at_dest, "");
      } else if (at_dest.empty()) {
        // The one moment between the two renames: the old version lies aside whole.
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_EQ(whole_version_at(dest.string() + ".previous"), "old");
      }
      // The next swap starts from whatever was left and never loses the whole copy.
      test::write_text(count, "0");
      // fresh_trees is not called in between: this run has to cope with the remains, including a
      // dest that is gone and a whole copy that lies in .previous.
      run(0, exchange);
      ASSERT_EQ(last.status, 0) << last.err;
      EXPECT_EQ(whole_version_at(dest), "new");
      EXPECT_FALSE(fs::exists(dest.string() + ".incoming"));
      EXPECT_FALSE(fs::exists(dest.string() + ".previous"));
    }
  }
}

TEST(InstallTarget, Verdicts) {
  test::TempHome home;
  const fs::path r = home.root();
  const std::string unsafe = "这个安装位置不能安全替换。请下载安装包后手动换上。";
  const std::string dev = "你现在是用开发方式运行的，软件不能自己替换自己。可以下载安装包。";
  test::write_tree(r, {{"apps/q/quorvane", "p"},
                       {"apps/q/.quorvane-install", ""},
                       {"bin/quorvane", "p"},
                       {"bin/other-tool", "t"},
                       {"quorvane", "p"},
                       {"target/release/quorvane", "p"},
                       {"release/target/q/quorvane", "p"},
                       {"release/target/q/.quorvane-install", ""},
                       {"build/CMakeCache.txt", ""},
                       {"build/src/quorvane", "p"},
                       {"QuorVane.app/Contents/MacOS/quorvane", "p"},
                       {"Other.app/Contents/MacOS/quorvane", "p"}});
  struct Row {
    const char* name;
    fs::path program;
    std::string kind;  // empty: refused
    fs::path target;
    std::string refusal;
  };
  // A folder is accepted for the marker beside the program, a bundle for its name. The build-tree
  // rows get the other refusal: target followed by release, or a CMakeCache.txt in a folder above,
  // as build/CMakeCache.txt is for build/src/quorvane. With release before target the path is no
  // build tree, so its marker counts.
  const Row rows[] = {
      {"own folder with its marker", r / "apps/q/quorvane", "dir", r / "apps/q", ""},
      {"shared folder such as ~/bin", r / "bin/quorvane", "", "", unsafe},
      {"the home folder itself", r / "quorvane", "", "", unsafe},
      {"target/release", r / "target/release/quorvane", "", "", dev},
      {"release before target", r / "release/target/q/quorvane", "dir", r / "release/target/q", ""},
      {"CMake build tree", r / "build/src/quorvane", "", "", dev},
      {"bundle", r / "QuorVane.app/Contents/MacOS/quorvane", "app", r / "QuorVane.app", ""},
      {"bundle with another name", r / "Other.app/Contents/MacOS/quorvane", "", "", unsafe},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::set_program_path(row.program);
    const auto t = install_target();
    if (row.kind.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message(), row.refusal);
      EXPECT_FALSE(installability().installable);
      EXPECT_EQ(installability().reason, row.refusal);
    } else {
      ASSERT_TRUE(t) << t.error().message();
      EXPECT_EQ(t->kind, row.kind);
      EXPECT_EQ(t->path, row.target);
      EXPECT_TRUE(installability().installable);
      EXPECT_FALSE(fs::exists(row.target.parent_path() / ".quorvane-write-test"));
    }
  }
  // Ends the override of the program's path; the last check and later tests see the real one
  // again.
  testing::reset();
  EXPECT_FALSE(installability().installable);  // the test program lives in a build tree
}

TEST(InstallTarget, PathRules) {
  test::ScopedEnv home("HOME", "/home/someone");
  EXPECT_TRUE(is_safe_dest("/opt/app"));
  EXPECT_FALSE(is_safe_dest("/opt"));
  EXPECT_FALSE(is_safe_dest("/home/someone"));
  EXPECT_FALSE(is_safe_dest("/home/someone/"));
  EXPECT_TRUE(is_safe_dest("/home/someone/apps"));
  EXPECT_FALSE(is_safe_dest("/opt/app/.."));
  for (const char* f : {"/", "/usr", "/opt", "/usr/local/bin", "/Applications", "C:\\Windows", "c:\\"})
    EXPECT_TRUE(is_forbidden_dir(f)) << f;
  // The list is compared with the path as it is written: "/usr" is found, "/usr/" is not. A caller
  // has to bring the path into its plain form first.
  for (const char* f : {"/usr/", "/opt/app", "/usr//bin"}) EXPECT_FALSE(is_forbidden_dir(f)) << f;
  test::TempHome temp;
  const auto entries = [&] {
    return std::distance(fs::directory_iterator(temp.root()), fs::directory_iterator());
  };
  const auto before = entries();
  EXPECT_TRUE(parent_writable(temp.root()));
  EXPECT_FALSE(parent_writable(temp.root() / "missing"));
  EXPECT_EQ(entries(), before);  // the probe leaves nothing behind
  // A link planted where the probe once wrote leads nowhere now.
  test::write_text(temp.root() / "victim", "untouched");
  fs::create_symlink(temp.root() / "victim", temp.root() / ".quorvane-write-test");
  EXPECT_TRUE(parent_writable(temp.root()));
  EXPECT_EQ(test::read_text(temp.root() / "victim"), "untouched");
}

class Apply : public test::UpdateTest {
 protected:
  Apply() {
    install = own_install();
    // run_step does not end the test program, so a script that waited for this process would give
    // up. It is told to wait for one that is already gone.
    testing::set_swap_wait(gone_pid(), 3, "0.01");
  }
  fs::path install;
};

TEST_F(Apply, ConflictsAreRefused) {
  const fs::path staging = home.root() / "staging";
  struct Row {
    const char* name;
    fs::path staging, source;
    Payload::Kind kind;
    std::string error;
  };
  // The swap replaces the installation and removes the staging folder at its end. If one lay
  // inside the other, the installation or the new version could go with it; a source outside
  // staging would be left behind by the clean-up.
  const Row rows[] = {
      {"staging inside the installation", install / "staging", install / "staging/new", Payload::Kind::Folder,
       "更新目录和安装目录冲突"},
      {"installation inside staging", home.root() / "apps", home.root() / "apps/new", Payload::Kind::Folder,
       "更新目录和安装目录冲突"},
      {"source outside staging", staging, home.root() / "elsewhere", Payload::Kind::Folder,
       "更新目录和安装目录冲突"},
      {"bundle for a folder install", staging, staging / "Q.app", Payload::Kind::Bundle,
       "安装包和当前系统不一致"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto p = prepare_swap(row.staging, Payload{row.kind, row.source, "quorvane"});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), row.error);
  }
  EXPECT_EQ(apply().error().message(), "更新还没准备好");
}

TEST_F(Apply, SwapsTheStagedVersionIn) {
  const fs::path release = home.root() / "release";
  test::write_tree(release,
                   {{"quorvane-0.2.0/quorvane", kNewVersion}, {"quorvane-0.2.0/.quorvane-install", ""}});
  test::pack(release, home.root() / "p.tar.gz");
  const fs::path updates = detail::updates_dir().value();
  fs::rename(home.root() / "p.tar.gz", updates / "package.bin");
  auto prepared = detail::stage_package(updates / "package.bin", "p.tar.gz");
  ASSERT_TRUE(prepared) << prepared.error().message();
  Snapshot s;
  s.phase = Phase::Ready;
  testing::put(s, std::nullopt, *prepared);
  const fs::path started = home.root() / "started";
  // Set before run_step, because the script and the new version it starts inherit the environment
  // from then.
  test::ScopedEnv marker("QV_TEST_STARTED", started.string());
  // A link planted where the script goes: the file it names stays as it was.
  const fs::path victim = home.root() / "victim.txt";
  test::write_text(victim, "untouched");
  fs::permissions(victim, fs::perms(0644));
  fs::create_symlink(victim, updates / "apply.sh");

  ASSERT_EQ(run_step(), true);  // the caller quits now
  EXPECT_FALSE(fs::is_symlink(updates / "apply.sh"));
  EXPECT_EQ(test::read_text(victim), "untouched");
  // The script's own mode becomes 0700; this shows that the change did not reach the file the link
  // named.
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
  EXPECT_EQ(snapshot().phase, Phase::Installing);
  EXPECT_EQ(snapshot().message, "正在换上新版本，软件会重新打开。");
  EXPECT_EQ(fs::status(updates / "apply.sh").permissions(), fs::perms::owner_all);
  const fs::path log = home.app_dir() / "update.log";
  // The script runs on after run_step has returned, so its last line is waited for before its
  // results are looked at.
  ASSERT_TRUE(test::wait_until([&] { return test::read_text(log).ends_with("替换完成\n"); }));
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(started) && !test::read_text(started).empty(); }));
  // The program is started by its resolved path, which differs from install where the temporary
  // folder is reached through a link.
  EXPECT_EQ(test::read_text(started), (fs::canonical(install) / "quorvane").string() + "\n");
  EXPECT_FALSE(fs::exists(updates / "staging"));
  // The program writes the first line before it starts the script, whose heading follows in the
  // same file.
  EXPECT_TRUE(test::read_text(log).starts_with("开始替换安装\n---- ")) << test::read_text(log);
}

// What an interrupted update leaves (up to the size of two packages) goes at
// the next start; a link among it goes itself, and what it names stays.
TEST_F(Apply, AStartClearsWhatAnUpdateLeft) {
  const fs::path updates = detail::updates_dir().value();
  const fs::path incoming = install.parent_path() / "quorvane.incoming";
  const fs::path users = home.root() / "users-folder";
  test::write_tree(users, {{"keep.txt", "mine"}});
  test::write_tree(updates, {{"download.partial", "half"},
                             {"package.bin", "whole"},
                             {"staging/quorvane-0.2.0/quorvane", kNewVersion},
                             {"apply.sh", "#!/bin/bash\n"}});
  test::write_tree(incoming, {{"quorvane", kNewVersion}});
  const fs::path log = home.app_dir() / "update.log";
  test::write_text(log, "earlier\n");
  fs::permissions(updates, fs::perms(0755));
  fs::permissions(log, fs::perms(0644));

  clean_up_leftovers();
  for (const char* name : {"download.partial", "package.bin", "staging", "apply.sh"}) {
    SCOPED_TRACE(name);
    // symlink_status also sees a link whose target is missing, which a plain exists(path) would
    // report as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(updates / name)));
  }
  EXPECT_FALSE(fs::exists(incoming));
  EXPECT_EQ(test::read_text(install / "quorvane"), "old");
  EXPECT_EQ(test::read_text(log), "earlier\n");
  EXPECT_EQ(static_cast<unsigned>(fs::status(updates).permissions()), 0700u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(log).permissions()), 0600u);

  fs::create_directory_symlink(users, updates / "staging");
  clean_up_leftovers();
  EXPECT_FALSE(fs::exists(fs::symlink_status(updates / "staging")));
  EXPECT_EQ(test::read_text(users / "keep.txt"), "mine");
}

// A start while the swap script still waits for the old version leaves the
// script its files; the start of the new version clears what the swap left.
TEST_F(Apply, AStartDuringASwapLeavesItsFilesAndTheNextStartClearsThem) {
  const fs::path release = home.root() / "release";
  test::write_tree(release,
                   {{"quorvane-0.2.0/quorvane", kNewVersion}, {"quorvane-0.2.0/.quorvane-install", ""}});
  test::pack(release, home.root() / "p.tar.gz");
  const fs::path updates = detail::updates_dir().value();
  fs::rename(home.root() / "p.tar.gz", updates / "package.bin");
  auto prepared = detail::stage_package(updates / "package.bin", "p.tar.gz");
  ASSERT_TRUE(prepared) << prepared.error().message();
  Snapshot s;
  s.phase = Phase::Ready;
  testing::put(s, std::nullopt, *prepared);
  const fs::path started = home.root() / "started";
  test::ScopedEnv marker("QV_TEST_STARTED", started.string());
  // The old version, still running while the script waits for it.
  const pid_t old_version = ::fork();
  // The 60 s limit ends the child even if an ASSERT leaves the test before it is killed.
  if (old_version == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  // Replaces the gone process of the fixture. 1'000 waits of 0.02 s are about 20 s, enough for the
  // clean-up and its checks to run while the script still waits.
  testing::set_swap_wait(old_version, 1'000, "0.02");
  // The kill alone is not enough: until waitpid has reaped the child, its id still exists and the
  // script would go on waiting.
  const auto end_old_version = [&] {
    ::kill(old_version, SIGKILL);
    ::waitpid(old_version, nullptr, 0);
  };

  ASSERT_EQ(run_step(), true);
  clean_up_leftovers();
  EXPECT_TRUE(fs::exists(updates / "apply.sh"));
  EXPECT_TRUE(fs::exists(updates / "staging"));
  end_old_version();
  const fs::path log = home.app_dir() / "update.log";
  ASSERT_TRUE(test::wait_until([&] { return test::read_text(log).ends_with("替换完成\n"); }));
  EXPECT_EQ(test::read_text(install / "quorvane"), kNewVersion);
  clean_up_leftovers();
  EXPECT_FALSE(fs::exists(updates / "apply.sh"));
  EXPECT_FALSE(fs::exists(updates / "staging"));
}

// The script's output goes to update.log: what someone else left at that name
// stops the apply step at once, before any script runs, and receives nothing.
TEST_F(Apply, WhatStandsAtTheLogsNameStopsTheSwapBeforeItStarts) {
  const fs::path log = home.app_dir() / "update.log", victim = home.root() / "victim";
  const fs::path updates = detail::updates_dir().value();
  for (const auto& row : test::kPlantedRows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(log);
    fs::remove(updates / "apply.sh");
    test::plant(row.kind, log, victim);
    const auto planted = fs::symlink_status(log).type();
    Snapshot s;
    s.phase = Phase::Ready;
    // The new version's folder is not created here; the step has to stop at the log before it
    // needs it.
    testing::put(
        s, std::nullopt,
        PreparedInstall{home.root() / "staging/new", install, home.root() / "staging", "quorvane", "dir"});
    Result<bool> applied;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(test::finishes([&] { applied = run_step(); }, log));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(applied);
    EXPECT_EQ(applied ? "" : applied.error().message(),
              std::string("写不了更新日志：") +
                  (row.kind == test::Planted::Link     ? "a symbolic link, not followed"
                   : row.kind == test::Planted::Folder ? "Is a directory (os error 21)"
                                                       : "not a regular file"));
    // An unusable log stops the update at this stage, unlike in the script, which goes on without
    // it.
    EXPECT_FALSE(fs::exists(updates / "apply.sh"));
    EXPECT_EQ(fs::symlink_status(log).type(), planted);
    if (row.kind == test::Planted::Link) {
      EXPECT_EQ(test::read_text(victim), test::kVictimText);
    }
  }
}

}  // namespace
}  // namespace qv::update
