/*
 * Follows a model configuration sync from the raw reply to the stored state. parse_sync and
 * read_rank are tested on plain JSON, while the SyncRunTest cases send real requests to a fake
 * server. There config::prepare takes a token and opens a generation, run or start_sync works for
 * that generation, and the result shows in the Outcome, the snapshot and the shared store. A sync
 * whose generation has been overtaken must leave no trace, which is why the tests read
 * config::generation() after prepare.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ai/cli.h"
#include "ai/config/config_fixture.h"
#include "ai/sync/sync.h"
#include "app/cli.h"
#include "fakes/gateway_sync.h"
#include "settings/settings.h"

namespace qv::ai::sync {
namespace {
using config::ConfigTest;
using config::Json;
using config::stderr_of;

constexpr const char* kPath = "/api/openapi/ai/config/sync";

TEST(ParseSync, MissingParts) {
  struct Case {
    const char* name;
    Json data;
    std::string message;
  };
  // Providers are checked before models: the empty object lacks both lists, yet the message names
  // the providers. Null gets a message of its own, while other values that are no object count as
  // lacking the list.
  const Case cases[] = {
      {"null", nullptr, "同步结果是空的"},
      {"empty object", Json::object(), "同步结果缺少提供商列表"},
      {"an array", Json::array(), "同步结果缺少提供商列表"},
      {"a string", "text", "同步结果缺少提供商列表"},
      {"providers not a list", Json{{"providers", Json::object()}, {"models", Json::array()}},
       "同步结果缺少提供商列表"},
      {"no models", Json{{"providers", Json::array()}}, "同步结果缺少模型列表"},
      {"models null", Json{{"providers", Json::array()}, {"models", nullptr}}, "同步结果缺少模型列表"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_sync(c.data);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  // Two empty lists are a valid reply. Configs are optional, so the number 5 in their place reads
  // as no rows instead of failing the parse.
  auto empty = parse_sync(Json{{"providers", Json::array()}, {"models", Json::array()}, {"configs", 5}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->providers.empty() && empty->models.empty() && empty->configs.empty());
  EXPECT_EQ(empty->server_time, std::nullopt);
}

TEST(ParseSync, Rows) {
  Json data = Json::parse(R"({
    "providers": [
      {"id": "  "}, "not an object", {"name": "no id"},
      {"id": " p1 ", "name": " One ", "sdkProviderId": " openai ", "baseUrl": " https://x ", "apiKey": "  sk-1  ",
       "enabled": "false", "sortRank": 3.9},
      {"id": "p2", "apiKey": "sk-2", "deleted": true, "enabled": false, "sortRank": "7"},
      {"id": "p3", "apiKey": "   ", "name": 5}
    ],
    "models": [
      {"id": "m1", "providerId": "p1", "modelId": " gpt ", "displayName": " G ", "properties": {"toolUsage": true}},
      {"id": "m2", "properties": "x", "toolUsage": true, "deleted": true},
      {"id": "m3", "properties": {"toolUsage": "true"}},
      {"modelId": "no id"}
    ],
    "configs": [
      {"key": " k1 ", "value": {"b": 1, "a": 2}},
      {"key": "k2"},
      {"key": "", "value": 1},
      {"key": "k3", "value": [1], "deleted": true}
    ],
    "serverTime": ""
  })");
  auto r = parse_sync(data);
  ASSERT_TRUE(r);
  // Six entries give three rows: the blank id, the bare string and the object without an id are
  // dropped, and the rest keep their order.
  ASSERT_EQ(r->providers.size(), 3u);
  const auto& p1 = r->providers[0];
  EXPECT_EQ(p1.id, "p1");
  EXPECT_EQ(p1.name, "One");
  EXPECT_EQ(p1.sdk_provider_id, "openai");
  EXPECT_EQ(p1.base_url, "https://x");
  EXPECT_EQ(p1.api_key, "sk-1");
  EXPECT_TRUE(p1.enabled);  // a string is not a boolean
  EXPECT_EQ(p1.sort_rank, 3);
  EXPECT_EQ(r->providers[1].api_key, std::nullopt);  // deleted rows carry no key
  EXPECT_TRUE(r->providers[1].deleted);
  EXPECT_FALSE(r->providers[1].enabled);
  EXPECT_EQ(r->providers[1].sort_rank, 0);
  // A key of white space only counts as no key, so it reads as nullopt and not as an empty string.
  EXPECT_EQ(r->providers[2].api_key, std::nullopt);
  EXPECT_EQ(r->providers[2].name, "");

  ASSERT_EQ(r->models.size(), 3u);
  EXPECT_EQ(r->models[0].model_id, "gpt");
  EXPECT_EQ(r->models[0].display_name, "G");
  EXPECT_TRUE(r->models[0].tool_usage);
  // Only a boolean true inside properties counts. Here the flag sits beside properties, which is
  // itself a string; in the third model the flag is the string "true".
  EXPECT_FALSE(r->models[1].tool_usage);
  EXPECT_TRUE(r->models[1].deleted);
  EXPECT_FALSE(r->models[2].tool_usage);

  ASSERT_EQ(r->configs.size(), 3u);
  EXPECT_EQ(r->configs[0].key, "k1");
  // The value keeps the key order of the reply; sorted keys would put a before b.
  EXPECT_EQ(r->configs[0].value.dump(), R"({"b":1,"a":2})");
  // A config without a value stays as a row holding null. Only the row with the empty key is
  // dropped, which leaves three of four.
  EXPECT_TRUE(r->configs[1].value.is_null());
  EXPECT_TRUE(r->configs[2].deleted);
  // An empty server time stays an empty string, distinct from the nullopt of a reply that has
  // none.
  EXPECT_EQ(r->server_time, "");
}

TEST(ParseSync, SortRankRule) {
  struct Case {
    const char* name;
    const char* json;
    std::int64_t want;
  };
  // Out-of-range numbers are clamped, not cast. A plain cast would turn 18446744073709551615 into
  // -1, and casting 1e300 to an integer is undefined behaviour. Values that are not numbers give
  // 0, even the string "5".
  const Case cases[] = {
      {"a fraction is cut toward zero", "3.9", 3},
      {"a negative fraction is cut toward zero", "-3.9", -3},
      {"far too large: the largest", "1e300", INT64_MAX},
      {"far too small: the smallest", "-1e300", INT64_MIN},
      {"the largest", "9223372036854775807", INT64_MAX},
      {"one past the largest", "9223372036854775808", INT64_MAX},
      {"the largest unsigned", "18446744073709551615", INT64_MAX},
      {"the smallest", "-9223372036854775808", INT64_MIN},
      {"a string is zero", "\"5\"", 0},
      {"a boolean is zero", "true", 0},
      {"null is zero", "null", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_rank(Json::parse(c.json)), c.want);
  }
}

// Each message is compared with the one just before it, not with all earlier ones. A, A, A, B, A
// therefore prints A, B, A: the last A follows B and is news again.
TEST(LogOnce, SuppressesOnlyTheImmediateRepeat) {
  std::string err = stderr_of([] {
    log_once("log-test A");
    log_once("log-test A");
    log_once("log-test A");
    log_once("log-test B");
    log_once("log-test A");
  });
  EXPECT_EQ(err, "[AI] log-test A\n[AI] log-test B\n[AI] log-test A\n");
}

class SyncRunTest : public ConfigTest {
 protected:
  // This override hides the base fixture's SetUp, so it has to call it itself.
  void SetUp() override {
    ConfigTest::SetUp();
    fake_.use_as_endpoints();
  }
  test::FakeServices fake_;
};

TEST_F(SyncRunTest, FullAndIncrementalRequests) {
  fake_.on("POST", kPath, test::sync_handler({{"tok", {test::demo_sync_data(), std::nullopt}}}));
  ASSERT_EQ(config::prepare("tok"), config::SyncKind::Full);
  Outcome o;
  stderr_of([&] { o = run("tok", config::generation(), true); });  // no keyring here: the warning
  EXPECT_EQ(o.message, "已同步 2 个提供商、3 个模型");
  EXPECT_FALSE(o.failed);
  EXPECT_FALSE(o.silent);
  // The first sync has stored this cursor, which the third request below must send back.
  ASSERT_EQ(config::since(), "2026-03-01T08:05:09Z");

  o = run("tok", config::generation(), true);  // a full sync ignores the cursor
  o = run("tok", config::generation(), false);
  {
    // The braces end the life of st before the next run, so the test does not hold the state while
    // the sync needs it.
    auto st = config::lock_state();
    st->store.since = "";
  }
  o = run("tok", config::generation(), false);  // an empty cursor is not sent
  auto reqs = fake_.requests_to(kPath);
  // Request by request: the first is full, the second is full and leaves the stored cursor out,
  // the third is incremental and sends it, and the fourth is incremental but has only an empty
  // cursor, so its body is {} like that of a full sync.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[2].json(), (Json{{"since", "2026-03-01T08:05:09Z"}}));
  EXPECT_EQ(reqs[3].body, "{}");
  // The token is the whole header value, with no scheme such as Bearer before it.
  EXPECT_EQ(reqs[0].header("Authorization"), "tok");
}

TEST_F(SyncRunTest, FailuresAreRecorded) {
  struct Case {
    const char* name;
    test::FakeServices::Handler handler;
    std::string message;
    bool failed;
  };
  // The HTTP status alone does not decide: the credits case arrives as 200 and is told apart by
  // the code in its body. Replies that parse_sync refuses pass its message on unchanged.
  const Case cases[] = {
      {"not found: unsupported, not a failure", test::FakeServices::json(404, Json{{"msg", "no"}}),
       "服务器暂不支持同步模型配置", false},
      {"unauthorized", test::FakeServices::json(401, Json::object()), "Tovix Token 无效或已过期", true},
      {"out of credits", test::FakeServices::json(200, Json{{"code", "100402"}, {"msg", "积分不足"}}),
       "Tovix 积分不足，补充后再试", true},
      {"null data", test::FakeServices::json(200, Json{{"code", "000000"}, {"data", nullptr}}),
       "同步结果是空的", true},
      {"no model list",
       test::FakeServices::json(200, Json{{"code", "000000"}, {"data", {{"providers", Json::array()}}}}),
       "同步结果缺少模型列表", true},
      {"connection dropped", test::FakeServices::drop(), "网络不可用，稍后再试", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.on("POST", kPath, c.handler);
    // Each prepare opens a new generation even for the same token, so every case runs as the
    // current one.
    config::prepare("tok");
    Outcome o = run("tok", config::generation(), true);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.failed, c.failed);
    auto snap = config::snapshot();
    EXPECT_EQ(snap.status, c.message);
    // This holds for the 404 case too: the outcome is not marked as failed, yet the snapshot still
    // shows a problem.
    EXPECT_TRUE(snap.problem);
  }
}

TEST_F(SyncRunTest, StaleGenerationMakesNoRequest) {
  config::prepare("tok");
  std::uint64_t g = config::generation();
  // The same token handed over again is enough to make g out of date. Run then has to notice this
  // before it sends anything.
  config::prepare("tok");
  Outcome o = run("tok", g, true);
  EXPECT_TRUE(o.silent);
  EXPECT_EQ(o.message, "");
  EXPECT_TRUE(fake_.requests_to(kPath).empty());
}

TEST_F(SyncRunTest, ReplyOfAnOlderHandOverIsDropped) {
  std::promise<void> first_arrived, release_first;
  auto released = release_first.get_future().share();
  // An atomic cannot be copied, so the flag sits behind a shared_ptr that the handler can capture
  // by value.
  auto first = std::make_shared<std::atomic<bool>>(true);
  auto data = test::demo_sync_data();
  fake_.on("POST", kPath, [&, released, first, data](const httplib::Request&, httplib::Response& res) {
    Json reply = Json{{"code", "000000"}, {"data", data}};
    // exchange returns true for the first request only. That one is held back and then answered
    // with no providers, so applying it by mistake would empty the store and show in the last
    // check.
    if (first->exchange(false)) {
      first_arrived.set_value();
      released.wait();
      reply["data"]["providers"] = Json::array();
    }
    res.set_content(reply.dump(), "application/json");
  });
  config::prepare("tok");
  std::uint64_t g1 = config::generation();
  auto older = std::async(std::launch::async, [g1] { return run("tok", g1, true); });
  // The older sync must have sent its request before the second prepare; otherwise it would stop
  // as stale without a request, and this wait would never end.
  first_arrived.get_future().wait();

  config::prepare("tok");
  Outcome newer;
  stderr_of([&] { newer = run("tok", config::generation(), true); });
  EXPECT_EQ(newer.message, "已同步 2 个提供商、3 个模型");
  // Released only after the newer sync has finished, so the older reply is certain to come last.
  // The store must still hold the newer sync's 2 providers, not 0.
  release_first.set_value();
  Outcome o = older.get();
  EXPECT_TRUE(o.silent);
  EXPECT_EQ(config::lock_state()->store.providers.size(), 2u);
}

TEST_F(SyncRunTest, BlankTokenWipesAndStartsNoSync) {
  { config::lock_state()->store.providers = {{"p", "P", "", "", true, 0}}; }
  // The ideographic space U+3000 counts as white space, so this token is blank once trimmed.
  stderr_of([] { on_token("  \u3000"); });
  EXPECT_TRUE(config::lock_state()->store.providers.empty());
  EXPECT_FALSE(config::is_syncing());
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SyncRunTest, HandOverSyncsInTheBackground) {
  fake_.on("POST", kPath, test::FakeServices::json(401, Json::object()));
  on_token(" tok ");
  // Nothing to join: wait for the record the sync leaves under the lock.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (config::is_syncing() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Tells a sync that ended from a loop that ran out of its 20 seconds.
  EXPECT_FALSE(config::is_syncing());
  EXPECT_EQ(config::snapshot().status, "Tovix Token 无效或已过期");
  ASSERT_EQ(fake_.requests_to(kPath).size(), 1u);
  // The token was handed over as " tok " and is sent trimmed.
  EXPECT_EQ(fake_.requests_to(kPath)[0].header("Authorization"), "tok");
}

TEST_F(SyncRunTest, RepeatedFailureIsLoggedOnce) {
  fake_.on("POST", kPath, test::FakeServices::json(500, Json{{"msg", "sync-test failure"}}));
  config::prepare("tok");
  std::uint64_t g = config::generation();
  // Both syncs get the same 500 reply and so the same text, which must appear once. Here the text
  // is the msg of the body, unlike the fixed sentence for a 401.
  std::string err = stderr_of([g] {
    start_sync("tok", g, true);
    start_sync("tok", g, true);
  });
  EXPECT_EQ(err, "[AI] sync-test failure\n");
}

// The fake's demonstration providers are stand-ins: choosing one of their
// models must never send a prompt and a key to a real service. Their hosts lie
// under names reserved never to resolve.
TEST(DemoProviders, NeverPointAtARealService) {
  const auto data = test::demo_sync_data();
  // With an empty list the loop below would check nothing and still pass.
  ASSERT_FALSE(data.at("providers").empty());
  for (const auto& p : data.at("providers")) {
    const std::string url = p.at("baseUrl").get<std::string>();
    SCOPED_TRACE(url);
    std::string host = url.substr(url.find("://") + 3);
    host = host.substr(0, host.find_first_of(":/"));
    EXPECT_TRUE(host.ends_with(".example") || host.ends_with(".invalid") || host.ends_with(".test"));
  }
}

}  // namespace
}  // namespace qv::ai::sync
