// The update-check subcommand against the fake feed, in-process and through
// the real program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "build_config.h"
#include "support/cli_run.h"
#include "update/update_fixture.h"

extern char** environ;

namespace qv::update {
namespace {

class UpdateCheckCli : public test::UpdateTest {
 protected:
  test::Release release(std::string version = "0.2.0") {
    test::Release r;
    r.version = std::move(version);
    r.package = "package";
    return r;
  }
};

TEST_F(UpdateCheckCli, PrintsTheCheckMessage) {
  using json = nlohmann::ordered_json;
  json wrong_size = test::signed_manifest(signer, release());
  wrong_size["size"] = 0;
  json bad_signature = test::signed_manifest(signer, release());
  bad_signature["notes"] = "edited";
  struct Row {
    const char* name;
    std::optional<std::string> manifest;  // none: 404
    int status;
    std::string out;
  };
  const std::string dev = "你现在是用开发方式运行的，软件不能自己替换自己。可以下载安装包。";
  const Row rows[] = {
      {"newer version", test::signed_manifest(signer, release()).dump(), 0, "发现新版本 0.2.0。" + dev},
      {"same version", test::signed_manifest(signer, release("0.1.3")).dump(), 0,
       "已经是最新版本（0.1.3）。"},
      {"no manifest (404)", std::nullopt, 0, "还没有发布可自动更新的版本。当前是 0.1.3。"},
      {"bad signature", bad_signature.dump(), 1, "更新签名对不上，已拒绝安装。"},
      {"wrong size", wrong_size.dump(), 1, "更新信息格式不对"},
      {"malformed manifest", "{\"version\": \"0.2.0\",", 1, "更新信息格式不对"},
  };
  // The subcommand checks even when background checks are switched off.
  test::ScopedEnv disabled("QV_UPDATE_DISABLE", "1");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.manifest)
      test::publish(fake, *row.manifest, release());
    else
      test::add_update_feed_defaults(fake);
    std::filesystem::remove(home.app_dir() / "update.log");
    const auto run = test::run_entry_captured({"update-check"});
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out + "\n");
    if (row.status == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err, "[update] " + row.out + "\nerror: " + row.out + "\n");
      EXPECT_EQ(test::read_text(home.app_dir() / "update.log"), row.out + "\n");
    }
  }
}

struct Ran {
  int status = -1;
  std::string out, err;
};

Ran run_program(const std::filesystem::path& dir) {
  std::string program = std::string(QV_BINARY_DIR) + "/src/quorvane", sub = "update-check";
  char* argv[] = {program.data(), sub.data(), nullptr};
  const auto out = dir / "out", err = dir / "err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  Ran r;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ) == 0) {
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = test::read_text(out);
  r.err = test::read_text(err);
  return r;
}

TEST_F(UpdateCheckCli, RealProgramTrustsOnlyItsBuiltInKey) {
  test::ScopedEnv feed_env("QV_UPDATE_FEED", feed());
  {
    SCOPED_TRACE("no manifest");
    const Ran r = run_program(home.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "还没有发布可自动更新的版本。当前是 0.1.3。\n");
  }
  {
    SCOPED_TRACE("signed by the test key, which the program does not hold");
    test::publish(fake, test::signed_manifest(signer, release()).dump(), release());
    const Ran r = run_program(home.root());
    EXPECT_EQ(r.status, 1);
    const std::string expected =
        std::string_view(build::kUpdatePublicKey).empty() ? "更新公钥无效" : "更新签名对不上，已拒绝安装。";
    EXPECT_EQ(r.out, expected + "\n");
    EXPECT_EQ(r.err, "[update] " + expected + "\nerror: " + expected + "\n");
  }
}

}  // namespace
}  // namespace qv::update
