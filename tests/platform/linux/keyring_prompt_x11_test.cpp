// The keyring on a desktop without a login keyring, where storing a password
// brings up a prompt that holds the keyboard. Its own executable: the session
// bus is the process's own.

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "platform/linux/keyring.h"
#include "support/no_login_keyring.h"
#include "support/wait.h"

namespace qv::platform::keyring {
namespace {

using namespace std::chrono_literals;

const qv::test::NoLoginKeyring kDesktop;

TEST(KeyringPrompt, APromptTheCallGivesUpOnIsDismissed) {
  // Starting the daemon on the bus is not what is bounded here.
  ASSERT_TRUE(open("QuorVane", "warm-up", Options{60s}));
  auto entry = open("QuorVane", "prompted", Options{4s});
  ASSERT_TRUE(entry) << entry.error().text;
  auto stored = std::async(std::launch::async, [&] { return set_password(*entry, "sk-prompted"); });
  EXPECT_TRUE(qv::test::wait_until([] { return test::NoLoginKeyring::prompts_on_screen() == 1; }, 4s))
      << "the keyring asked for no password";
  auto result = stored.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Failure::Kind::Unavailable) << result.error().text;
  // Nobody answered, so nothing may be left holding the keyboard.
  EXPECT_TRUE(qv::test::wait_until([] { return test::NoLoginKeyring::prompts_on_screen() == 0; }, 10s))
      << "the prompt is still on screen";
}

}  // namespace
}  // namespace qv::platform::keyring
