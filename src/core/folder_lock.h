#pragma once
// Who owns a folder: an exclusive flock on the folder itself, held as long as
// its owner runs. The kernel drops it when the process ends, however it ends,
// so a folder whose lock can be taken has no live owner, and nothing left at a
// name inside the folder can take the lock away. The recorder holds its
// meeting's folder this way (and whoever changes a meeting behind its back
// takes the same lock first); the running program holds its own folder. The
// lock is a descriptor of its own (flock locks belong to the open file), so a
// second taker in the same process is refused too, and it closes on exec, so
// no child program keeps it.

#include <filesystem>
#include <optional>

#include "core/error.h"
#include "core/fd.h"

namespace qv {

class FolderLock {
 public:
  // Opens the folder `dir` (never through a link, never anything but a
  // folder) and locks it without waiting. None: someone holds it. An error:
  // nothing can be told of it, which is never taken as "free".
  static Result<std::optional<FolderLock>> try_take(const std::filesystem::path& dir);

  // The locked folder, for reading and removing inside it without following
  // a link planted at its name.
  int fd() const { return fd_.get(); }
  // Whether `dir` still names the locked folder, not one removed or put in its
  // place between its creation and the lock.
  bool still_at(const std::filesystem::path& dir) const;

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace qv
