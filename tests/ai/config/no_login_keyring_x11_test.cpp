// Provider keys on a desktop without a login keyring, whose first write asks
// for a new keyring's password. Its own executable: the session bus is the
// process's own.

#include <chrono>

#include <gtest/gtest.h>

#include "ai/config/commit.h"
#include "ai/config/config_fixture.h"
#include "ai/config/keys.h"
#include "support/no_login_keyring.h"
#include "support/wait.h"

namespace qv::ai::config {
namespace {

using namespace std::chrono_literals;
using test::NoLoginKeyring;

const NoLoginKeyring kDesktop;

constexpr auto kBound = 4s;

SyncResult keys_for(std::initializer_list<const char*> ids) {
  SyncResult r;
  for (const char* id : ids) r.providers.push_back(prov(id, std::string("sk-") + id + "-0123456789"));
  return r;
}

TEST_F(ConfigTest, OnePromptAtMostAndNoneAtStartUp) {
  // Bringing the daemon up on the bus is not what is bounded here.
  ASSERT_TRUE(platform::keyring::open(kKeyringService, "warm-up", platform::keyring::Options{60s}));
  lock_state()->keyring.call_timeout = kBound;

  hold_keyring();
  prepare("tok");
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(commit(keys_for({"a", "b"}), true, generation()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound) << "start-up waited for the keyring";
  EXPECT_EQ(NoLoginKeyring::prompts_on_screen(), 0);

  // A key is needed: the held writes ask once, nobody answers, the prompt goes.
  std::string err = stderr_of([] { EXPECT_EQ(secret("a"), "sk-a-0123456789"); });
  EXPECT_TRUE(err.starts_with("系统钥匙串不可用（")) << err;
  EXPECT_TRUE(test::wait_until([] { return NoLoginKeyring::prompts_on_screen() == 0; }, 10s));

  // The rest of the run keeps its keys in memory and asks no more.
  start = std::chrono::steady_clock::now();
  err = stderr_of([] { ASSERT_TRUE(commit(keys_for({"c"}), false, generation())); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_EQ(err, "");
  EXPECT_EQ(secret("b"), "sk-b-0123456789");
  EXPECT_EQ(secret("c"), "sk-c-0123456789");
  EXPECT_EQ(NoLoginKeyring::prompts_on_screen(), 0);
  EXPECT_TRUE(snapshot().keyring_warning);
}

}  // namespace
}  // namespace qv::ai::config
