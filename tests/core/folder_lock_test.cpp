// A folder's lock: what counts as held, what cannot be told, and that
// no child program keeps it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/folder_lock.h"
#include "support/temp_home.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using qv::FolderLock;

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }
  qv::test::TempHome home;
  const fs::path dir = home.root() / "meeting";
};

TEST_F(FolderLockTest, OnlyARealFolderIsLockedAndASecondTakerIsRefused) {
  auto first = FolderLock::try_take(dir);
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE((*first)->still_at(dir));
  // Locks belong to the open folder: a second taker in the same process is refused.
  auto second = FolderLock::try_take(dir);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  first->reset();
  auto third = FolderLock::try_take(dir);
  ASSERT_TRUE(third && *third);

  // Nothing planted at a folder's name passes for a free folder, and a FIFO
  // does not hold the taker up.
  fs::create_directories(home.root() / "elsewhere");
  fs::create_directory_symlink(home.root() / "elsewhere", home.root() / "link");
  ASSERT_EQ(::mkfifo((home.root() / "fifo").c_str(), 0600), 0);
  qv::test::write_text(home.root() / "file", "x");
  for (const char* name : {"link", "fifo", "file", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FolderLock::try_take(home.root() / name));
  }

  // A folder removed and made again under the lock's back is another folder.
  fs::remove(dir);
  EXPECT_FALSE((*third)->still_at(dir));
  fs::create_directories(dir);
  EXPECT_FALSE((*third)->still_at(dir));
}

TEST_F(FolderLockTest, AProgramStartedWhileItIsHeldDoesNotKeepIt) {
  auto lock = FolderLock::try_take(dir);
  ASSERT_TRUE(lock && *lock);
  // A child that lives until its standard input closes, started under the lock.
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  std::string program = "cat";
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "cat", &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);

  lock->reset();
  auto again = FolderLock::try_take(dir);
  ::close(in[1]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again) << "the child kept the lock";
}

}  // namespace
