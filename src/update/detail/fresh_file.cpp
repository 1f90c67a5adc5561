#include "update/detail/fresh_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv::update::detail {

std::expected<UniqueFd, int> create_fresh(const std::filesystem::path& path, mode_t mode) {
  // unlink removes a link itself, not what it points at; O_EXCL with
  // O_NOFOLLOW refuses anything planted again in between.
  ::unlink(path.c_str());
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  return fd;
}

}  // namespace qv::update::detail
