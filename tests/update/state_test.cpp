// The update record: checks and the merge rule, the phase guards, errors and
// the step rule that the button follows.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/planted.h"
#include "update/detail/updates_dir.h"
#include "update/install.h"
#include "update/step.h"
#include "update/update_fixture.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;

class UpdateState : public test::UpdateTest {
 protected:
  // begin_check leaves the work to a thread, so the result is polled for until the phase leaves
  // Checking. When the wait runs out, a failure is recorded and the snapshot still says Checking,
  // which the caller's own expectations then report too.
  Snapshot checked() {
    EXPECT_TRUE(test::wait_until([] { return snapshot().phase != Phase::Checking; }));
    return snapshot();
  }
  // Made-up paths that are stored in the record but not applied here. In order they are the new
  // version, the installation, the staging folder, the program's name and the kind; the first lies
  // inside the third, as prepare_swap demands.
  PreparedInstall staged() { return {"/s/new", "/apps/q", "/s", "quorvane", "dir"}; }
};

TEST_F(UpdateState, FirstSnapshot) {
  const Snapshot s = snapshot();
  EXPECT_EQ(s.phase, Phase::Idle);
  EXPECT_EQ(s.current, kVersion);
  EXPECT_EQ(s.message, "打开后会自动检查更新。");
  EXPECT_FALSE(s.can_install);  // a build tree
  EXPECT_FALSE(s.ready);
  EXPECT_EQ(step_for(s)->label, "检查更新");
}

TEST_F(UpdateState, CheckOffersTheRelease) {
  test::publish(fake, test::signed_manifest(signer, release()).dump(), release());
  begin_check();
  // begin_check itself has to set Checking before it returns; otherwise this read could still see
  // Idle.
  EXPECT_EQ(snapshot().phase, Phase::Checking);
  EXPECT_EQ(snapshot().message, "正在检查更新…");
  const Snapshot s = checked();
  EXPECT_EQ(s.phase, Phase::Available);
  EXPECT_EQ(s.latest, release().version);
  // Not installable from a build tree: the button opens the package link.
  EXPECT_EQ(step_for(s)->label, "下载安装包");
  EXPECT_TRUE(step_for(s)->primary());
}

TEST_F(UpdateState, DisabledAndBusyPhases) {
  {
    test::ScopedEnv off("QV_UPDATE_DISABLE", "");
    begin_check();
    EXPECT_EQ(snapshot().phase, Phase::Idle);
    EXPECT_EQ(snapshot().message, "已跳过更新检查。");
  }
  // The phase and the message both stay as they were put. A check that started would have replaced
  // "busy" with its own text, so the message tells the difference even for Checking, where the
  // phase alone could not.
  for (Phase busy : {Phase::Checking, Phase::Downloading, Phase::Installing}) {
    SCOPED_TRACE(static_cast<int>(busy));
    Snapshot s;
    s.phase = busy;
    s.message = "busy";
    testing::put(s, std::nullopt, std::nullopt);
    begin_check();
    EXPECT_EQ(snapshot().phase, busy);
    EXPECT_EQ(snapshot().message, "busy");
  }
}

TEST_F(UpdateState, MergeRuleKeepsTheStagedInstall) {
  const auto manifest = test::signed_manifest(signer, release());
  test::publish(fake, manifest.dump(), release());
  const std::string offered = release().version;
  const PackageInfo same{"u", manifest["sha256"], "f", offered, 7};
  struct Row {
    const char* name;
    std::optional<PackageInfo> stored;
    std::optional<std::string> latest;
    Phase phase;
    bool ready;
  };
  PackageInfo other = same;
  other.sha256 = std::string(64, '0');
  // A staged install stays ready when both the digest and the latest version in the record equal
  // the offer. In the third row the stored package still names the offered version; it is the
  // snapshot's latest, 0.1.9, that differs and drops the install.
  const Row rows[] = {
      {"same release", same, offered, Phase::Ready, true},
      {"another digest", other, offered, Phase::Available, false},
      {"another version", same, "0.1.9", Phase::Available, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Snapshot s;
    // Failed is not a busy phase, so the check may run, and it is also none of the expected
    // results, so the phase seen afterwards comes from the check.
    s.phase = Phase::Failed;
    s.latest = row.latest;
    testing::put(s, row.stored, staged());
    begin_check();
    const Snapshot after = checked();
    EXPECT_EQ(after.phase, row.phase);
    EXPECT_EQ(after.ready, row.ready);
    if (row.ready) {
      EXPECT_EQ(after.message, "新版本已经下载好了，重启后就会换上。");
    }
  }
}

TEST_F(UpdateState, SetErrorKeepsEverythingElse) {
  Snapshot s;
  s.phase = Phase::Ready;
  s.latest = "0.2.0";
  s.link = "https://x/q.zip";
  s.downloaded = s.total = 7;
  testing::put(s, std::nullopt, staged());
  set_error("启动替换失败：No such file or directory (os error 2)");
  const Snapshot after = snapshot();
  EXPECT_EQ(after.phase, Phase::Failed);
  EXPECT_EQ(after.error, after.message);
  EXPECT_EQ(after.latest, "0.2.0");
  EXPECT_EQ(after.downloaded, 7u);
  EXPECT_TRUE(after.ready);
  EXPECT_EQ(step_for(after)->label, "重启并完成更新");
  EXPECT_EQ(test::read_text(home.app_dir() / "update.log"),
            "启动替换失败：No such file or directory (os error 2)\n");
}

// The log and the updates folder are the user's alone, whatever the umask,
// and a log an older version left open is narrowed at its next line.
TEST_F(UpdateState, TheLogAndTheUpdatesFolderAreTheUsersAlone) {
  const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  const fs::path log = home.app_dir() / "update.log";
  // With a umask of 0 the modes below come from the code's own choice and not from a mask that
  // happens to be strict. The old value is put back before the first ASSERT, which could leave the
  // test early.
  const mode_t old_umask = ::umask(0);
  ::testing::internal::CaptureStderr();
  log_line("one");
  const auto updates = detail::updates_dir();
  ::umask(old_umask);
  ASSERT_TRUE(updates);
  EXPECT_EQ(mode(home.app_dir()), 0700u);
  EXPECT_EQ(mode(log), 0600u);
  EXPECT_EQ(mode(*updates), 0700u);
  fs::permissions(log, fs::perms(0644));
  log_line("two");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(mode(log), 0600u);
  EXPECT_EQ(test::read_text(log), "one\ntwo\n");
}

TEST_F(UpdateState, ShutdownStopsAndJoinsItsThreads) {
  using namespace std::chrono_literals;
  // A feed and a package that never answer: only the stop ends their threads,
  // well before the feed's own 20 s limit.
  const std::string feed_path = std::string(test::kFeedFolder) + "/latest.json";
  const std::string package_path = std::string(test::kFeedFolder) + "/q.tar.gz";
  fake.on("GET", feed_path, fake.hang());
  fake.on("GET", package_path, fake.hang());
  // 10 s lies between a prompt stop and the feed's 20 s limit, so a shutdown that merely waited
  // for the limit would fail here.
  const auto stopped_in_time = [](auto started) { return std::chrono::steady_clock::now() - started < 10s; };
  {
    SCOPED_TRACE("feed check");
    begin_check();
    // Once the server has seen the request, the thread is really waiting for an answer; an earlier
    // shutdown could stop it before it asked and prove less.
    ASSERT_TRUE(test::wait_until([&] { return !fake.requests_to(feed_path).empty(); }));
    const auto started = std::chrono::steady_clock::now();
    shutdown();
    EXPECT_TRUE(stopped_in_time(started));
    EXPECT_EQ(snapshot().phase, Phase::Checking);  // a stopped check reports nothing
  }
  {
    SCOPED_TRACE("download");
    // A program in a build tree gets the package link as its next step; with an installation of
    // its own, run_step starts a download.
    own_install();
    Snapshot s;
    s.phase = Phase::Available;
    s.link = fake.url() + package_path;
    testing::put(s, PackageInfo{*s.link, std::string(64, '0'), "q.tar.gz", "0.2.0", 7}, std::nullopt);
    ASSERT_EQ(run_step(), false);
    ASSERT_TRUE(test::wait_until([&] { return !fake.requests_to(package_path).empty(); }));
    const auto started = std::chrono::steady_clock::now();
    shutdown();
    EXPECT_TRUE(stopped_in_time(started));
    EXPECT_EQ(snapshot().phase, Phase::Available);  // as a cancel leaves it
    EXPECT_FALSE(fs::exists(home.app_dir() / "updates" / "download.partial"));
  }
  // Neither the stopped check nor the cancelled download counts as an error, so no log line was
  // written.
  EXPECT_FALSE(fs::exists(home.app_dir() / "update.log"));
}

// What someone else left at update.log neither holds the check (nor Quit,
// which waits for it) nor receives its lines; the terminal says it was skipped.
TEST_F(UpdateState, WhatStandsAtTheLogsNameNeitherHoldsTheCheckNorTakesItsLines) {
  // The error 500 makes the check fail, and a failure is what gets logged, so each round tries to
  // write at the planted name.
  fake.on("GET", std::string(test::kFeedFolder) + "/latest.json", test::FakeServices::text(500, ""));
  const fs::path log = home.app_dir() / "update.log", victim = home.root() / "victim";
  for (const auto& row : test::kPlantedRows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(log);
    test::plant(row.kind, log, victim);
    // symlink_status looks at the entry itself. With status a link would be reported as the type
    // of the file it names.
    const auto planted = fs::symlink_status(log).type();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(test::finishes(
        [] {
          // shutdown joins the check's thread before the captured text is read, so the line about
          // the skipped log is sure to be in it.
          begin_check();
          EXPECT_TRUE(test::wait_until([] { return snapshot().phase == Phase::Failed; }));
          shutdown();
        },
        log));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(snapshot().message, "更新服务器返回 500");
    EXPECT_EQ(fs::symlink_status(log).type(), planted);
    EXPECT_EQ(err, fmt::format("[update] 更新服务器返回 500\n[update] 没有写入 {}：{}\n", log.string(),
                               row.kind == test::Planted::Link     ? "a symbolic link, not followed"
                               : row.kind == test::Planted::Folder ? "Is a directory (os error 21)"
                                                                   : "not a regular file"));
    if (row.kind == test::Planted::Link) {
      EXPECT_EQ(test::read_text(victim), test::kVictimText);
    }
  }
}

TEST(UpdateStepRule, EveryPhase) {
  struct Row {
    const char* name;
    Phase phase;
    bool ready, link, can_install;
    std::optional<std::string> label;
    bool primary;
  };
  // A staged install outranks the rest: "failed, staged" has a link and cannot install, yet the
  // restart is offered. With nothing staged, Failed offers a new download when there is both a
  // link and can_install; if either is missing it is a plain retry. A row without a label stands
  // for a phase that shows no button.
  const Row rows[] = {
      {"idle", Phase::Idle, false, false, false, "检查更新", false},
      {"checking", Phase::Checking, false, false, false, std::nullopt, false},
      {"up to date", Phase::UpToDate, false, false, false, "检查更新", false},
      {"available, installable", Phase::Available, false, true, true, "下载并安装", true},
      {"available, not installable", Phase::Available, false, true, false, "下载安装包", true},
      {"downloading", Phase::Downloading, false, true, true, "取消下载", false},
      {"ready", Phase::Ready, true, true, true, "重启并完成更新", true},
      {"installing", Phase::Installing, true, true, true, std::nullopt, false},
      {"failed, staged", Phase::Failed, true, true, false, "重启并完成更新", true},
      {"failed, no link", Phase::Failed, false, false, true, "重试", false},
      {"failed, link, installable", Phase::Failed, false, true, true, "重新下载", true},
      {"failed, link, not installable", Phase::Failed, false, true, false, "重试", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Snapshot s;
    s.phase = row.phase;
    s.ready = row.ready;
    s.can_install = row.can_install;
    if (row.link) s.link = "https://x/q.zip";
    const auto b = step_for(s);
    ASSERT_EQ(b.has_value(), row.label.has_value());
    if (!b) continue;
    EXPECT_EQ(b->label, *row.label);
    EXPECT_EQ(b->primary(), row.primary);
  }
}

}  // namespace
}  // namespace qv::update
