/*
 * Runs the ai-sync command through the program's entry point against a fake gateway and checks
 * exit status, output, the stored configuration and the requests sent. The fixture redirects the
 * endpoints to the fake before each test, and a test saves a token first unless it checks the case
 * without one. Failures show up twice: as an error line of the command and as the status in the
 * configuration snapshot.
 */
#include <gtest/gtest.h>

#include "ai/config/config_fixture.h"
#include "app/cli.h"
#include "fakes/gateway_sync.h"
#include "settings/settings.h"
#include "support/cli_run.h"

namespace qv::ai {
namespace {
using config::ConfigTest;

test::CliRun run_sync_cli() { return test::run_entry_captured({"ai-sync"}); }

void save_token(const std::string& token) {
  settings::Settings s;
  s.tovix_token = token;
  EXPECT_TRUE(s.save());
}

class SyncCli : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    fake_.use_as_endpoints();
    test::add_sync_defaults(fake_);
  }
  test::FakeServices fake_;
};

TEST_F(SyncCli, WithoutTokenFails) {
  test::CliRun r = run_sync_cli();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 还没有配置 Tovix Token\n");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SyncCli, RejectedTokenAndDeadServerFail) {
  save_token("expired");
  test::CliRun r = run_sync_cli();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Tovix Token 无效或已过期\n");
  EXPECT_EQ(config::snapshot().status, "Tovix Token 无效或已过期");

  // Replaces the fake's address with a loopback port where normally nothing listens, so the
  // connection is refused without leaving the machine.
  set_endpoints(Endpoints{"http://127.0.0.1:1", "", "", ""});
  r = run_sync_cli();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: 网络不可用，稍后再试\n");
}

TEST_F(SyncCli, DeeplyNestedReplyIsMalformedNotACrash) {
  save_token("tok");
  // The brackets balance and the envelope reports success, so depth is the only thing wrong. A
  // parser recursing once per level would need 50,000 nested calls and could exhaust the stack.
  const std::string nested = std::string(50'000, '[') + std::string(50'000, ']');
  fake_.on(
      "POST", "/api/openapi/ai/config/sync",
      test::FakeServices::text(200, R"({"code":"000000","data":{"providers":)" + nested + R"(,"models":[]}})",
                               "application/json"));
  test::CliRun r = run_sync_cli();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: 返回的内容无法解析\n");
  EXPECT_EQ(config::snapshot().status, "返回的内容无法解析");
}

TEST_F(SyncCli, SyncWritesTheConfigurationWithoutKeys) {
  save_token("tok");
  test::CliRun r = run_sync_cli();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "已同步 2 个提供商、3 个模型\n");
  std::string file = file_text();
  EXPECT_NE(file.find("\"id\": \"demo-openai\""), std::string::npos);
  EXPECT_NE(file.find("\"since\": \"2026-03-01T08:05:09Z\""), std::string::npos);
  EXPECT_EQ(file.find("sk-demo"), std::string::npos);
  EXPECT_EQ(r.err.find("sk-demo"), std::string::npos);

  // Without a keyring the keys died with the run: the next run syncs in full again.
  config::testing::reset();
  r = run_sync_cli();
  EXPECT_EQ(r.out, "已同步 2 个提供商、3 个模型\n");
  auto reqs = fake_.requests_to("/api/openapi/ai/config/sync");
  ASSERT_EQ(reqs.size(), 2u);
  // The file holds a "since" cursor by now, but the request leaves it out: an incremental reply
  // could omit unchanged providers, and their keys would stay lost.
  EXPECT_EQ(reqs[1].body, "{}");
}

}  // namespace
}  // namespace qv::ai
