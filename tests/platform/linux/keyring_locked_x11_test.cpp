// Reading and deleting a key in a locked keyring, whose unlock prompt the
// user turns down. Its own executable: the session bus is the process's own.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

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

// Answers the prompt on screen with `password` and Enter.
bool type_into_prompt(const std::string& password) {
  return std::system(("id=$(xdotool search --onlyvisible --class gcr-prompter | head -n1) && "
                      "xdotool windowfocus --sync \"$id\" type '" +
                      password + "' && xdotool key Return")
                         .c_str()) == 0;
}

// A prompt turned down taken for a missing key would be asked again at the
// next call, prompt and all: it is the keyring failing.
TEST(KeyringLocked, AnUnlockTurnedDownIsAFailureNotAMissingKey) {
  // The call's failure; a success fails the row.
  struct Row {
    const char* name;
    std::function<Failure(const Entry&)> call;
  };
  const Row rows[] = {
      {"reading",
       [](const Entry& e) {
         auto r = get_password(e);
         return r ? Failure{} : r.error();
       }},
      {"deleting",
       [](const Entry& e) {
         auto r = delete_password(e);
         return r ? Failure{} : r.error();
       }},
  };
  auto entry = open("QuorVane", "locked", Options{60s});
  ASSERT_TRUE(entry) << entry.error().text;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(set_password(*entry, "sk-locked"));
    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path "
                          "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);
    auto call = std::async(std::launch::async, [&] { return row.call(*entry); });
    ASSERT_TRUE(qv::test::wait_until([] { return NoLoginKeyring::prompts_on_screen() == 1; }, 20s))
        << "a locked key asked nothing";
    ASSERT_TRUE(turn_down_prompt());
    EXPECT_EQ(call.get().kind, Failure::Kind::Unavailable);
    ASSERT_TRUE(qv::test::wait_until([] { return NoLoginKeyring::prompts_on_screen() == 0; }, 10s));
    // Unlocked again, as the user would at the next log-in, for the next row.
    auto unlocked = std::async(std::launch::async, [&] { return get_password(*entry); });
    ASSERT_TRUE(qv::test::wait_until([] { return NoLoginKeyring::prompts_on_screen() == 1; }, 20s));
    ASSERT_TRUE(type_into_prompt("login-password"));
    EXPECT_EQ(unlocked.get(), "sk-locked");
  }
}

}  // namespace
}  // namespace qv::platform::keyring
