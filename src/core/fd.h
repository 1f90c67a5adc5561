#pragma once
// An owned file descriptor: closed when the guard goes. `close()` reports the
// close error for files whose last bytes a failed close may have lost.
//
//   UniqueFd f(::open(path, O_WRONLY | O_CLOEXEC));
//   if (!f) return fail(files::os_error_text(errno));
//   QV_TRY(files::write_all(f.get(), bytes));
//   if (int err = f.close()) return fail(files::os_error_text(err));

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qv {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; the guard holds none afterwards.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor and holds `fd` instead. The close error of a
  // descriptor nobody finished writing has no one to go to.
  void reset(int fd = -1) {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = fd;
  }
  // Closes now: 0, or the errno of a failed close. The guard holds none afterwards.
  int close() {
    if (fd_ < 0) return 0;
    return ::close(release()) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace qv
