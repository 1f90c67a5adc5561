// Provider keys against the real gnome-keyring-daemon of the test session.

#include <gtest/gtest.h>

#include "ai/config/commit.h"
#include "ai/config/config_fixture.h"
#include "ai/config/keys.h"
#include "app/cli.h"
#include "fakes/gateway_sync.h"
#include "platform/linux/keyring.h"
#include "settings/settings.h"
#include "support/cli_run.h"

namespace qv::ai::config {
namespace {
namespace kr = platform::keyring;
using Json = nlohmann::ordered_json;

// The daemon's first answers can be slow on a loaded machine; the bound itself
// is covered by the hang tests.
const kr::Options kPatient{std::chrono::seconds(60)};

// Nothing comes back both for an absent entry and for a keyring failure, so the checks in here
// tell the two apart: an error of a kind other than NoEntry fails the test, and a caller comparing
// with nullopt may then rely on the entry being really absent.
std::optional<std::string> keyring_password(const std::string& user) {
  auto entry = kr::open(kKeyringService, user, kPatient);
  EXPECT_TRUE(entry) << entry.error().text;
  if (!entry) return std::nullopt;
  auto pw = kr::get_password(*entry);
  if (!pw) {
    EXPECT_EQ(pw.error().kind, kr::Failure::Kind::NoEntry) << pw.error().text;
    return std::nullopt;
  }
  return *pw;
}

// A failed ASSERT leaves this function alone, not the test that called it. The result of the
// deletion is dropped because the entry is often missing already, which is the wanted end state.
void remove_entry(const std::string& user) {
  auto entry = kr::open(kKeyringService, user, kPatient);
  ASSERT_TRUE(entry) << entry.error().text;
  (void)kr::delete_password(*entry);
}

// The token travels through the saved settings, since the command line carries nothing but the
// subcommand name.
test::CliRun run_sync_cli(const std::string& token) {
  settings::Settings s;
  s.tovix_token = token;
  EXPECT_TRUE(s.save());
  return test::run_entry_captured({"ai-sync"});
}

class KeyringTest : public ConfigTest {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/test-session";
    ConfigTest::SetUp();
    lock_state()->keyring = kPatient;
    // Entries live in the session's daemon and not in the temporary home, so they outlast a test
    // and even a run. Each one these tests may read is removed first, or a leftover would pass for
    // a fresh write.
    for (const char* id : {"demo-openai", "demo-deepseek", "b-prov", "kr-a", "kr-none"}) remove_entry(id);
  }
};

TEST_F(KeyringTest, SyncStoresKeysAndASecondTokenWipesTheFirstAccount) {
  test::FakeServices fake;
  fake.use_as_endpoints();
  Json second =
      Json{{"providers", Json::array({Json{{"id", "b-prov"},
                                           {"name", "B"},
                                           {"sdkProviderId", "anthropic"},
                                           {"baseUrl", "https://b.example"},
                                           {"apiKey", "sk-b-account-0123456789"}}})},
           {"models", Json::array({Json{{"id", "bm"}, {"providerId", "b-prov"}, {"modelId", "claude"}}})},
           {"serverTime", "T-b"}};
  // The account served depends on the token alone, so saving another token before a run is all it
  // takes to switch accounts.
  fake.on(
      "POST", "/api/openapi/ai/config/sync",
      test::sync_handler({{"tok-a", {test::demo_sync_data("sk-a"), std::nullopt}}, {"tok-b", {second, {}}}}));

  test::CliRun r = run_sync_cli("tok-a");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "已同步 2 个提供商、3 个模型\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(keyring_password("demo-openai"), "sk-a-openai-0123456789");
  EXPECT_EQ(keyring_password("demo-deepseek"), "sk-a-deepseek-0123456789");
  // Both keys of the first account begin with `sk-a`, so one search of the file text covers them
  // both.
  EXPECT_EQ(file_text().find("sk-a"), std::string::npos);
  EXPECT_NE(file_text().find("\"secrets_persisted\": true"), std::string::npos);
  EXPECT_FALSE(snapshot().keyring_warning);

  // A restart reads the keys back from the keyring; the cursor allows an incremental sync.
  testing::reset();
  lock_state()->keyring = kPatient;
  EXPECT_EQ(secret("demo-openai"), "sk-a-openai-0123456789");
  EXPECT_EQ(prepare("tok-a"), SyncKind::Incremental);

  // Another token means another account: the rows and keys of the first one must leave the file,
  // the keyring and memory. The last `secret` call would still find the key if it stayed in either
  // of the latter two.
  r = run_sync_cli("tok-b");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "已同步 1 个提供商、1 个模型\n");
  EXPECT_EQ(keyring_password("demo-openai"), std::nullopt);
  EXPECT_EQ(keyring_password("demo-deepseek"), std::nullopt);
  EXPECT_EQ(keyring_password("b-prov"), "sk-b-account-0123456789");
  EXPECT_EQ(file_text().find("demo-openai"), std::string::npos);
  EXPECT_EQ(secret("demo-openai"), std::nullopt);
  EXPECT_EQ(r.err, "");
}

TEST_F(KeyringTest, SecretReadsAndCaches) {
  std::string err = stderr_of([] {
    EXPECT_EQ(secret("kr-none"), std::nullopt);
    EXPECT_EQ(secret("kr-none"), std::nullopt);
  });
  EXPECT_EQ(err, "");
  // A miss is not remembered: two lookups leave `keys` empty, and they print nothing because an
  // absent entry is no keyring failure.
  EXPECT_TRUE(lock_state()->keys.empty());

  auto entry = kr::open(kKeyringService, "kr-a", kPatient);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(kr::set_password(*entry, "sk-kr-a-0123456789"));
  EXPECT_EQ(secret("kr-a"), "sk-kr-a-0123456789");
  // Deleting the entry directly, without telling the configuration code, is what separates a
  // cached key from one read again.
  remove_entry("kr-a");
  EXPECT_EQ(secret("kr-a"), "sk-kr-a-0123456789");  // from memory now
}

TEST_F(KeyringTest, ForgettingAMissingEntryIsFine) {
  std::string err = stderr_of([] {
    // `forget_key` works on the state it is handed, so the lock is held across the call. An absent
    // entry must not switch the keyring off for the rest of the run, hence the look at
    // `keyring_ok`.
    auto st = lock_state();
    EXPECT_TRUE(forget_key(*st, "kr-none"));
    EXPECT_TRUE(st->keyring_ok);
  });
  EXPECT_EQ(err, "");
}

TEST_F(KeyringTest, ProviderIdIsTheUserNameExactly) {
  prepare("tok");
  SyncResult r;
  r.providers = {prov("kr-a", "sk-first-0123456789")};
  ASSERT_TRUE(commit(r, true, generation()));
  EXPECT_EQ(keyring_password("kr-a"), "sk-first-0123456789");
  EXPECT_EQ(keyring_password("KR-A"), std::nullopt);
  // A key synced again replaces the entry; a row without a key leaves it.
  r.providers[0].api_key = "sk-second-0123456789";
  ASSERT_TRUE(commit(r, false, generation()));
  r.providers[0].api_key.reset();
  ASSERT_TRUE(commit(r, false, generation()));
  EXPECT_EQ(keyring_password("kr-a"), "sk-second-0123456789");
  EXPECT_TRUE(lock_state()->store.secrets_persisted);

  // Key work that all succeeds makes the keys count as persisted again.
  lock_state()->store.secrets_persisted = false;
  r.providers[0].api_key = "sk-third-0123456789";
  ASSERT_TRUE(commit(r, false, generation()));
  EXPECT_TRUE(lock_state()->store.secrets_persisted);
}

}  // namespace
}  // namespace qv::ai::config
