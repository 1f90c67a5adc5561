// Commit and token hand-over with no session bus: the keyring is unavailable,
// so keys live in memory only (the real keyring is covered by the keyring tests).

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "ai/config/commit.h"
#include "ai/config/config_fixture.h"
#include "ai/config/keys.h"

namespace qv::ai::config {
namespace {
namespace fs = std::filesystem;

// Unit tests never reach a keyring: the session bus points nowhere.
const bool kNoSessionBus = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-no-session-bus", 1);
  // The initializer of this constant runs during static initialization, so the address is in place
  // before the first test. The final argument 1 above overwrites an address inherited from the
  // environment.
  return true;
}();

IncomingModel model(std::string id, std::string provider, bool deleted = false) {
  IncomingModel m;
  m.id = id;
  m.provider_id = provider;
  m.model_id = "model-" + id;
  m.deleted = deleted;
  return m;
}

std::vector<std::string> provider_ids() {
  std::vector<std::string> out;
  for (const auto& p : lock_state()->store.providers) out.push_back(p.id);
  return out;
}

std::vector<std::string> model_ids() {
  std::vector<std::string> out;
  for (const auto& m : lock_state()->store.models) out.push_back(m.id);
  return out;
}

TEST(TokenFingerprint, Fnv1a64OfTrimmedToken) {
  // With no bytes to hash, the result is the FNV-1a 64-bit offset basis itself.
  EXPECT_EQ(token_fingerprint(""), "cbf29ce484222325");
  EXPECT_EQ(token_fingerprint("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(token_fingerprint("foobar"), "85944171f73967e8");
  // Blanks around the token, U+3000 included, do not change the tag, so a token pasted with stray
  // spaces still counts as the same one.
  EXPECT_EQ(token_fingerprint(" \u3000foobar\n"), "85944171f73967e8");
}

TEST(SyncTime, Format) {
  using namespace std::chrono;
  // The 999 milliseconds are cut off, not rounded up: the seconds stay at 09.
  auto t = sys_days{year{2026} / 3 / 1} + hours{8} + minutes{5} + seconds{9} + milliseconds{999};
  EXPECT_EQ(format_sync_time(t), "2026-03-01 08:05:09 UTC");
  // Times before 1970 are clamped to the epoch instead of being printed as earlier dates.
  EXPECT_EQ(format_sync_time(sys_days{year{1969} / 12 / 31}), "1970-01-01 00:00:00 UTC");
}

TEST_F(ConfigTest, PrepareFollowsTheToken) {
  EXPECT_EQ(prepare("tok-1"), SyncKind::Full);
  // The file records the fingerprint of the token, which is enough to notice a change of token
  // later.
  EXPECT_NE(file_text().find("\"token_tag\": \"" + token_fingerprint("tok-1") + "\""), std::string::npos);
  EXPECT_EQ(generation(), 1u);

  // No cursor yet: still full, and nothing saved.
  fs::remove(file());
  EXPECT_EQ(prepare("  tok-1 "), SyncKind::Full);
  EXPECT_FALSE(fs::exists(file()));

  SyncResult r;
  r.server_time = "T1";
  // An incremental sync needs both the same token and a cursor; committing a server time supplies
  // the cursor.
  ASSERT_TRUE(commit(r, true, generation()));
  EXPECT_EQ(since(), "T1");
  EXPECT_EQ(prepare("tok-1"), SyncKind::Incremental);

  // Keys only in memory: a full sync is needed to get them back.
  lock_state()->store.secrets_persisted = false;
  EXPECT_EQ(prepare("tok-1"), SyncKind::Full);
  lock_state()->store.secrets_persisted = true;

  // Another token drops the cursor, since it belongs to the data synced with the old token.
  EXPECT_EQ(prepare("tok-2"), SyncKind::Full);
  EXPECT_EQ(since(), std::nullopt);

  std::uint64_t before = generation();
  // A blank token empties the whole store. The generation still moves on, so a sync begun with the
  // former token can no longer commit its result.
  EXPECT_EQ(prepare(" \t"), SyncKind::None);
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(lock_state()->store, Store{});
}

TEST_F(ConfigTest, PrepareClearsSyncing) {
  set_syncing(true);
  prepare("tok");
  EXPECT_FALSE(is_syncing());
}

TEST_F(ConfigTest, FullCommitReplacesEverything) {
  prepare("tok");
  SyncResult first;
  first.providers = {prov("a"), prov("b")};
  first.models = {model("m1", "a"), model("m2", "b")};
  first.configs = {{"k1", 1, false}, {"k2", 2, false}};
  ASSERT_TRUE(commit(first, true, generation()));

  SyncResult second;
  IncomingProvider unnamed = prov("c");
  unnamed.name = "";
  // Of these five rows, the deleted "x" and the one with an empty id are dropped. "b", the unnamed
  // "c" and the second "b" remain, which gives the three checked below.
  second.providers = {prov("b"), prov("x", std::nullopt, true), prov(""), unnamed, prov("b")};
  // Only "m9" survives: "m8" is marked deleted and the last has no id. A full commit does not
  // check that the provider exists.
  second.models = {model("m9", "missing"), model("m8", "b", true), model("", "b")};
  second.configs = {{"k3", "v", false}, {"k1", 1, true}, {"", 1, false}};
  // Fixes the wall clock so that synced_at can be compared exactly; 1767225600 seconds after the
  // epoch is 2026-01-01 00:00:00 UTC.
  lock_state()->clock.wall = [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
  };
  ASSERT_TRUE(commit(second, true, generation()));

  auto st = lock_state();
  const Store& s = st->store;
  ASSERT_EQ(s.providers.size(), 3u);  // rows are not merged: "b" twice
  EXPECT_EQ(s.providers[0].id, "b");
  EXPECT_EQ(s.providers[1].name, "未命名");
  EXPECT_EQ(s.providers[2].id, "b");
  ASSERT_EQ(s.models.size(), 1u);
  EXPECT_EQ(s.models[0].provider_id, "missing");  // taken as delivered
  ASSERT_EQ(s.configs.size(), 1u);
  EXPECT_EQ(s.configs[0].key, "k3");
  EXPECT_EQ(s.synced_at, "2026-01-01 00:00:00 UTC");
}

TEST_F(ConfigTest, IncrementalCommitMerges) {
  prepare("tok");
  SyncResult first;
  first.providers = {prov("a"), prov("b")};
  first.models = {model("m1", "a"), model("m2", "b"), model("m3", "a")};
  first.configs = {{"k1", 1, false}, {"k2", 2, false}};
  first.server_time = "T1";
  ASSERT_TRUE(commit(first, true, generation()));

  SyncResult delta;
  IncomingProvider renamed = prov("b");
  renamed.name = "Renamed";
  // Rows are matched by id: "a" is removed, "b" is replaced in its place, "c" is appended and the
  // empty id is skipped, leaving b, c.
  delta.providers = {prov("a", std::nullopt, true), renamed, prov("c"), prov("")};
  IncomingModel changed = model("m2", "b");
  changed.display_name = "Two";
  // "m2" is replaced in place and "m4" is appended. Deleting "m9", which was never stored, changes
  // nothing.
  delta.models = {changed, model("m4", "c"), model("m9", "b", true)};
  // "k2" takes the new value, "k1" goes and "k5" is added, so the order afterwards is k2, k5.
  delta.configs = {{"k2", "new", false}, {"k1", nullptr, true}, {"k5", Json::object(), false}};
  delta.server_time = "";
  ASSERT_TRUE(commit(delta, false, generation()));

  EXPECT_EQ(provider_ids(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(model_ids(), (std::vector<std::string>{"m2", "m4"}));  // m1, m3 went with provider a
  auto st = lock_state();
  EXPECT_EQ(st->store.providers[0].name, "Renamed");
  EXPECT_EQ(st->store.models[0].display_name, "Two");
  ASSERT_EQ(st->store.configs.size(), 2u);
  EXPECT_EQ(st->store.configs[0].key, "k2");
  EXPECT_EQ(st->store.configs[0].value, "new");
  EXPECT_EQ(st->store.configs[1].key, "k5");
  EXPECT_EQ(st->store.since, "T1");  // an empty server time keeps the cursor
}

TEST_F(ConfigTest, StaleCommitIsDropped) {
  prepare("tok");
  std::uint64_t g = generation();
  set_syncing(true);
  // A new prepare makes the generation in g stale, even though the token is the same.
  prepare("tok");
  // prepare has cleared the flag, so it is set again to stand for the newer sync. The stale commit
  // must leave it alone, and with the file removed, any save would show as well.
  set_syncing(true);
  fs::remove(file());
  SyncResult r;
  r.providers = {prov("a")};
  EXPECT_FALSE(commit(r, true, g));
  EXPECT_TRUE(is_syncing());
  EXPECT_TRUE(provider_ids().empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigTest, CommitClearsStatus) {
  prepare("tok");
  // Leaves a status behind that the commit has to replace with its own summary.
  note_unsupported(generation());
  set_syncing(true);
  ASSERT_TRUE(commit(SyncResult{}, true, generation()));
  auto snap = snapshot();
  EXPECT_FALSE(snap.problem);
  EXPECT_FALSE(snap.syncing);
  EXPECT_EQ(snap.status, "已同步 0 个提供商、0 个模型");
}

TEST_F(ConfigTest, NoKeyringKeepsKeysInMemoryAndWarnsOnce) {
  prepare("tok");
  SyncResult r;
  // Two keys meet the missing keyring but may cause only one warning. The empty key of "c" is not
  // stored, so looking it up later gives nothing.
  r.providers = {prov("a", "sk-key-a-123456"), prov("b", "sk-key-b-123456"), prov("c", "")};
  std::string err = stderr_of([&] { ASSERT_TRUE(commit(r, true, generation())); });
  EXPECT_TRUE(err.starts_with("系统钥匙串不可用（")) << err;
  EXPECT_NE(err.find("），模型密钥只保存在本次运行的内存里，重启后需要重新同步\n"), std::string::npos);
  // The search starts at byte 3, past the first character of the warning at position 0, so it can
  // only match a second warning.
  EXPECT_EQ(err.find("系统钥匙串不可用", 3), std::string::npos) << "warned twice: " << err;
  EXPECT_EQ(err.find("sk-key"), std::string::npos);

  EXPECT_FALSE(lock_state()->keyring_ok);
  EXPECT_TRUE(snapshot().keyring_warning);
  EXPECT_EQ(file_text().find("sk-key"), std::string::npos);
  EXPECT_NE(file_text().find("\"secrets_persisted\": false"), std::string::npos);

  err = stderr_of([] {
    EXPECT_EQ(secret("a"), "sk-key-a-123456");
    EXPECT_EQ(secret("b"), "sk-key-b-123456");
    EXPECT_EQ(secret("c"), std::nullopt);
    prepare("tok");
    SyncResult again;
    // This full list has only "a": its key is replaced and the key of "b" must leave memory along
    // with its provider. The unreachable keyring must not be reported again.
    again.providers = {prov("a", "sk-key-a-999999")};
    commit(again, true, generation());
    EXPECT_EQ(secret("a"), "sk-key-a-999999");
    EXPECT_EQ(secret("b"), std::nullopt);  // forgotten: no longer listed
  });
  EXPECT_EQ(err, "");
  // Only a full sync restores keys lost at a restart.
  EXPECT_EQ(prepare("tok"), SyncKind::Full);
}

TEST_F(ConfigTest, CommitWithoutKeyWorkKeepsPersistedFlag) {
  prepare("tok");
  lock_state()->store.secrets_persisted = false;
  SyncResult r;
  // No key comes with this provider, so the commit has no reason to touch the flag and it stays
  // false.
  r.providers = {prov("a")};
  ASSERT_TRUE(commit(r, true, generation()));
  EXPECT_FALSE(lock_state()->store.secrets_persisted);
  lock_state()->store.secrets_persisted = true;
  // An empty key leaves nothing to save, so the missing keyring does not turn the flag to false
  // either.
  r.providers = {prov("a", "")};
  ASSERT_TRUE(commit(r, false, generation()));
  EXPECT_TRUE(lock_state()->store.secrets_persisted);
}

}  // namespace
}  // namespace qv::ai::config
