/*
 * Puts an obstacle where a write under test will land, and runs that write on its own thread, so
 * the caller gets a verdict even if it blocks.
 */
#include "support/planted.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace qv::test {
namespace fs = std::filesystem;

void plant(Planted kind, const fs::path& at, const fs::path& victim) {
  fs::create_directories(at.parent_path());
  switch (kind) {
    case Planted::Fifo:
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
      break;
    case Planted::Link:
      write_text(victim, kVictimText);
      fs::create_symlink(victim, at);
      break;
    case Planted::Folder:
      fs::create_directories(at / "kept");
      break;
  }
}

bool finishes(const std::function<void()>& work, const fs::path& fifo, std::chrono::milliseconds limit) {
  // The future's destructor also waits for the thread, so a blocked write must be released before
  // this function can return.
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(limit) == std::future_status::ready) return true;
  // The reader stays open until the writer is through, so its write cannot fail.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  done.wait();
  if (fd >= 0) ::close(fd);
  return false;
}

}  // namespace qv::test
