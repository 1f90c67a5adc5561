/*
 * Locks a folder through its open descriptor; the lock follows the folder, not its name, so
 * still_at has to confirm the path after try_take.
 */
#include "core/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/files.h"

namespace qv {

Result<std::optional<FolderLock>> FolderLock::try_take(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(files::os_error_text(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    return fail(files::os_error_text(errno));
  }
  return std::optional<FolderLock>(FolderLock(std::move(fd)));
}

bool FolderLock::still_at(const std::filesystem::path& dir) const {
  struct stat held {
  }, named{};
  // Inode numbers are unique only within one device, so both must match; lstat keeps a link at the
  // name from passing.
  return ::fstat(fd_.get(), &held) == 0 && ::lstat(dir.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace qv
