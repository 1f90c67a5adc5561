// A keyring that never answers: the session bus accepts the connection and then
// stays silent. Its own executable, since the bus connection lives for the process.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "ai/config/commit.h"
#include "ai/config/config_fixture.h"
#include "ai/config/keys.h"
#include "platform/linux/keyring.h"
#include "support/temp_home.h"

namespace qv::ai::config {
namespace {
namespace fs = std::filesystem;

// Listens and never accepts: connecting succeeds, every reply is awaited forever.
const bool kSilentBus = [] {
  std::string dir = (fs::temp_directory_path() / "qv-silent-bus-XXXXXX").string();
  if (!::mkdtemp(dir.data())) std::abort();
  std::string path = dir + "/bus";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    std::abort();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  return true;
}();

TEST(HungKeyring, CommitGivesUpAndKeepsKeysInMemory) {
  test::TempHome home;
  testing::reset();
  lock_state()->keyring.call_timeout = std::chrono::milliseconds(200);

  prepare("tok");
  SyncResult r;
  r.providers = {prov("a", "sk-hung-0123456789"), prov("b", "sk-hung-0123456789")};

  auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(commit(r, true, generation()));
  std::string err = ::testing::internal::GetCapturedStderr();
  // One bounded call, then the keyring is off for the run: no second wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(err.starts_with("系统钥匙串不可用（")) << err;
  EXPECT_EQ(secret("a"), "sk-hung-0123456789");
  EXPECT_EQ(secret("b"), "sk-hung-0123456789");
  EXPECT_EQ(secret("c"), std::nullopt);
  EXPECT_TRUE(snapshot().keyring_warning);
  testing::reset();
}

}  // namespace
}  // namespace qv::ai::config
