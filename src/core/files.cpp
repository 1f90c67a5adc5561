#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/fd.h"

namespace qv::files {
namespace fs = std::filesystem;

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

namespace {

// Reads `fd` to its end, failing once more than `limit` bytes arrive.
Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > limit - out.size())
      return fail(fmt::format("the file is larger than {} bytes", limit));
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read(const fs::path& path) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return fail(os_error_text(errno));
  return read_all(f.get(), std::string().max_size());
}

Result<std::optional<std::string>> read_config(const fs::path& path, std::size_t max_bytes) {
  // Non-blocking, so that a FIFO in the file's place cannot hang the open.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f) {
    if (errno == ENOENT) return std::nullopt;
    return fail(os_error_text(errno));
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return fail(os_error_text(errno));
  // A folder keeps the error a plain read would have given.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return fail(fmt::format("the file is larger than {} bytes", max_bytes));
  auto bytes = read_all(f.get(), max_bytes);
  if (!bytes) return fail(std::move(bytes).error());
  return std::optional<std::string>(std::move(*bytes));
}

Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// Writes a temporary file afresh, privately, and flushes it to the disk.
Result<void> write_fresh(const fs::path& path, std::string_view bytes) {
  UniqueFd f = QV_TRY(create_fresh(path, 0600));
  // The umask may have taken bits the file needs; set exactly 0600.
  ::fchmod(f.get(), 0600);
  if (auto r = write_all(f.get(), bytes); !r) return r;
  if (::fsync(f.get()) != 0) return fail(os_error_text(errno));
  if (int err = f.close()) return fail(os_error_text(err));
  return {};
}

// Makes a rename in `dir` survive a crash; a folder that cannot be synced
// (some file systems refuse) changes nothing about the outcome.
void sync_folder(const fs::path& dir) {
  UniqueFd f(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f) ::fsync(f.get());
}

}  // namespace

Result<UniqueFd> create_fresh(const fs::path& path, mode_t mode) {
  // unlink removes a link itself, not what it points at; O_EXCL with
  // O_NOFOLLOW refuses anything planted again in between.
  for (int tries = 0; tries < 8; ++tries) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) return fd;
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

std::expected<bool, int> create_private_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(errno);
  }
  // The umask may have taken bits the owner needs.
  if (::fchmodat(AT_FDCWD, path.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return true;
}

Result<void> make_private_dir(const fs::path& path) {
  std::vector<fs::path> missing;
  for (fs::path p = path.lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (p.filename().empty()) p = p.parent_path();  // a trailing slash
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return fail(os_error_text(errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = create_private_dir(*it);
    if (!made) return fail(os_error_text(made.error()));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  narrow(path);
  return {};
}

void narrow(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) == 0) return;
  ::fchmodat(AT_FDCWD, path.c_str(), st.st_mode & 07700, AT_SYMLINK_NOFOLLOW);
}

fs::path atomic_temp_path(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  fs::path tmp = atomic_temp_path(path);
  if (auto r = write_fresh(tmp, bytes); !r) {
    ::unlink(tmp.c_str());
    return r;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  }
  sync_folder(path.parent_path());
  return {};
}

Result<UniqueFd> open_append(const fs::path& path, mode_t mode) {
  constexpr const char* kNotRegular = "not a regular file";
  UniqueFd f(::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!f) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail("a symbolic link, not followed");
    // A FIFO or a socket without a reader.
    if (err == ENXIO) return fail(kNotRegular);
    return fail(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
  if (st.st_nlink > 1) return fail("a file with other names (hard links)");
  if ((st.st_mode & 07777) != mode && ::fchmod(f.get(), mode) != 0) return fail(os_error_text(errno));
  // The open alone had to be non-blocking; writes wait for the disk as usual.
  if (::fcntl(f.get(), F_SETFL, O_APPEND) != 0) return fail(os_error_text(errno));
  return f;
}

Result<void> append(const fs::path& path, std::string_view bytes, mode_t mode) {
  UniqueFd f = QV_TRY(open_append(path, mode));
  QV_TRY(write_all(f.get(), bytes));
  if (int err = f.close()) return fail(os_error_text(err));
  return {};
}

namespace {

// "YYYYMMDD-hhmmss" of the local time now.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (!::localtime_r(&now, &t)) return std::to_string(now);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

// A second name for the file (no bytes copied, so a full disk cannot stop it),
// or a private copy where the file system has no links. False: the name is taken.
Result<bool> keep_as(const fs::path& path, const fs::path& kept) {
  if (::link(path.c_str(), kept.c_str()) == 0) {
    ::chmod(kept.c_str(), 0600);
    return true;
  }
  if (errno == EEXIST) return false;
  auto bytes = read(path);
  if (!bytes) return fail(std::move(bytes).error());
  UniqueFd f(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f) {
    if (errno == EEXIST) return false;
    return fail(os_error_text(errno));
  }
  if (auto r = write_all(f.get(), *bytes); !r) {
    ::unlink(kept.c_str());
    return fail(std::move(r).error());
  }
  return true;
}

}  // namespace

Result<std::optional<fs::path>> keep_unreadable(const fs::path& path,
                                                const std::function<bool(std::string_view)>& readable) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (auto bytes = read_config(path); bytes && *bytes && readable(**bytes)) return std::nullopt;
  const std::string base = path.string() + ".unreadable-" + local_stamp();
  for (int n = 1; n < 100; ++n) {
    fs::path kept = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
    const bool kept_there = QV_TRY(keep_as(path, kept));
    if (kept_there) return std::optional<fs::path>(std::move(kept));
  }
  return fail(os_error_text(EEXIST));
}

Result<fs::path> resolve_links(const fs::path& path) {
  fs::path p = path;
  // The kernel's own bound on links followed in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return fail(os_error_text(ec.value()));
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return fail(os_error_text(ELOOP));
}

}  // namespace qv::files
