#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace qv::files {
namespace fs = std::filesystem;

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

Result<std::string> read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> write_private(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  // An existing file keeps its old mode through O_CREAT; tighten it first.
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

fs::path atomic_temp_path(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  fs::path tmp = atomic_temp_path(path);
  if (auto r = write_private(tmp, bytes); !r) return r;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  ::chmod(path.c_str(), 0600);
  return {};
}

}  // namespace qv::files
