// Reading a key from a locked keyring, whose unlock prompt the user turns
// down. Its own executable: the session bus is the process's own.

#include <chrono>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "platform/linux/keyring.h"
#include "support/no_login_keyring.h"
#include "support/wait.h"

namespace qv::platform::keyring {
namespace {

using namespace std::chrono_literals;
using test::NoLoginKeyring;

const NoLoginKeyring kDesktop("login-password");

// Turns the prompt on screen down as a user does, with Escape.
bool turn_down_prompt() {
  return std::system(
             "id=$(xdotool search --onlyvisible --class gcr-prompter | head -n1) && "
             "xdotool windowfocus --sync \"$id\" key Escape") == 0;
}

TEST(KeyringLocked, ATurnedDownUnlockIsAFailureNotAMissingKey) {
  auto entry = open("QuorVane", "locked", Options{60s});
  ASSERT_TRUE(entry) << entry.error().text;
  ASSERT_TRUE(set_password(*entry, "sk-locked"));
  ASSERT_EQ(std::system(
                "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                "--method org.freedesktop.Secret.Service.Lock "
                "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
            0);

  auto read = std::async(std::launch::async, [&] { return get_password(*entry); });
  ASSERT_TRUE(qv::test::wait_until([] { return NoLoginKeyring::prompts_on_screen() == 1; }, 20s))
      << "reading a locked key asked nothing";
  ASSERT_TRUE(turn_down_prompt());
  auto result = read.get();
  ASSERT_FALSE(result);
  // A missing key would be asked for again at the next read, prompt and all.
  EXPECT_EQ(result.error().kind, Failure::Kind::Unavailable) << result.error().text;
}

}  // namespace
}  // namespace qv::platform::keyring
