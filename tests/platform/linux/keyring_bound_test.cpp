/*
 * Checks that bounded_call returns nullopt once its limit passes, here 10 ms against a blocked
 * call, and otherwise hands back the call's own result.
 */
#include <future>

#include <gtest/gtest.h>

#include "platform/linux/keyring.h"

namespace qv::platform::keyring {
namespace {

TEST(KeyringBound, AHungCallIsGivenUp) {
  std::promise<void> release;
  // The lambda copies this shared future, so the abandoned helper can still wait on it after the
  // test's locals are gone.
  auto released = release.get_future().share();
  auto r = bounded_call<int>(
      [released] {
        released.wait();
        return 1;
      },
      std::chrono::milliseconds(10));
  EXPECT_EQ(r, std::nullopt);
  release.set_value();  // the helper thread finishes on its own
  EXPECT_EQ(bounded_call<int>([] { return 2; }, std::chrono::seconds(30)), 2);
}

}  // namespace
}  // namespace qv::platform::keyring
