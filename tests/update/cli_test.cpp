// The update-check subcommand against the fake feed, in-process and through
// the real program.
#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "support/cli_run.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "update/update_fixture.h"

namespace qv::update {
namespace {

using UpdateCheckCli = test::UpdateTest;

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
      {"newer version", test::signed_manifest(signer, release()).dump(), 0,
       "发现新版本 " + release().version + "。" + dev},
      {"same version", test::signed_manifest(signer, release(std::string(kVersion))).dump(), 0,
       test::up_to_date_text()},
      {"no manifest (404)", std::nullopt, 0, test::nothing_published_text()},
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
    if (row.status == 0) {
      EXPECT_EQ(run.out, row.out + "\n");
      EXPECT_EQ(run.err, "");
    } else {
      // The reason once, as the subcommand's error; the log keeps it too.
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "error: " + row.out + "\n");
      EXPECT_EQ(test::read_text(home.app_dir() / "update.log"), row.out + "\n");
    }
  }
}

TEST_F(UpdateCheckCli, RealProgramTrustsOnlyItsBuiltInKey) {
  test::ScopedEnv feed_env("QV_UPDATE_FEED", feed());
  const std::string program = qv::test::build_path("src/quorvane");
  {
    SCOPED_TRACE("no manifest");
    const auto r = test::run_program(program, {"update-check"}, home.root());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, test::nothing_published_text() + "\n");
  }
  {
    SCOPED_TRACE("signed by the test key, which the program does not hold");
    test::publish(fake, test::signed_manifest(signer, release()).dump(), release());
    const auto r = test::run_program(program, {"update-check"}, home.root());
    EXPECT_EQ(r.status, 1);
    const std::string expected =
        built_in_endpoints().update_public_key.empty() ? "更新公钥无效" : "更新签名对不上，已拒绝安装。";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + expected + "\n");
  }
}

}  // namespace
}  // namespace qv::update
