#include "meeting/detail/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "core/files.h"
#include "meeting/audio.h"

namespace qv::meeting::detail {
namespace {

constexpr std::size_t kBufferBytes = 8 * 1024;

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void put_tag(std::vector<unsigned char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Writes all of `data` at `offset`.
Result<void> write_all(int fd, const unsigned char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(files::os_error_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

}  // namespace

std::vector<unsigned char> wav_header(std::uint32_t data_bytes) {
  std::vector<unsigned char> h;
  h.reserve(44);
  put_tag(h, "RIFF");
  put32(h, 36 + data_bytes);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, 16);
  put16(h, 1);  // PCM
  put16(h, 1);  // mono
  put32(h, audio::kRate);
  put32(h, audio::kRate * 2);
  put16(h, 2);
  put16(h, 16);
  put_tag(h, "data");
  put32(h, data_bytes);
  return h;
}

Result<WavWriter> WavWriter::create(const std::filesystem::path& path) {
  // Never through a link or into a FIFO left at the name.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return fail(files::os_error_text(errno));
  // The umask may have left the owner without a bit the file needs.
  if (::fchmod(fd.get(), 0600) != 0) return fail(files::os_error_text(errno));
  WavWriter w(std::move(fd));
  const auto header = wav_header(0);
  if (auto r = write_all(w.fd_.get(), header.data(), header.size(), 0); !r) return fail(r.error());
  w.buffer_.reserve(kBufferBytes);
  return w;
}

void WavWriter::write(std::int16_t sample) {
  buffer_.push_back(static_cast<unsigned char>(sample));
  buffer_.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(sample) >> 8));
  if (buffer_.size() >= kBufferBytes) (void)write_buffer();
}

Result<void> WavWriter::write_buffer() {
  if (buffer_.empty() || !fd_) return {};
  // A full disk may take part of the buffer: the header then counts what arrived,
  // and the next write starts right after it so the data stays whole samples.
  const off_t at = static_cast<off_t>(44 + data_bytes_);
  std::size_t done = 0;
  Result<void> result;
  while (done < buffer_.size()) {
    const ssize_t n =
        ::pwrite(fd_.get(), buffer_.data() + done, buffer_.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      if (write_error_ == 0) write_error_ = err;
      result = fail(files::os_error_text(err));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  done -= done % 2;
  data_bytes_ += done;
  buffer_.clear();
  return result;
}

namespace {

// The RIFF lengths are 32-bit; a longer recording keeps the largest they can say.
std::uint32_t sayable(std::uint64_t data_bytes) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(data_bytes, std::numeric_limits<std::uint32_t>::max() - 37));
}

Result<void> write_lengths(int fd, std::uint64_t data_bytes) {
  const auto header = wav_header(sayable(data_bytes));
  return write_all(fd, header.data(), header.size(), 0);
}

}  // namespace

Result<void> WavWriter::flush() {
  if (!fd_) return fail("录音文件已关闭");
  auto written = write_buffer();
  if (auto r = write_lengths(fd_.get(), data_bytes_); !r) return r;
  if (!written) return written;
  return {};
}

Result<std::uint64_t> count_samples_on_disk(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return fail(files::os_error_text(errno));
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(files::os_error_text(errno));
  if (!S_ISREG(st.st_mode) || st.st_size < 44) return fail("not a recording");
  // A file with other names is someone's file that only looks like ours.
  if (st.st_nlink > 1) return fail("a file with other names (hard links)");
  // Everything but the two lengths must be what create() wrote.
  std::vector<unsigned char> head(44);
  if (::pread(fd, head.data(), head.size(), 0) != 44) return fail("not a recording");
  const auto expected = wav_header(0);
  for (std::size_t i = 0; i < 44; ++i) {
    const bool length_byte = (i >= 4 && i < 8) || i >= 40;
    if (!length_byte && head[i] != expected[i]) return fail("not a recording");
  }
  const std::uint64_t data_bytes = sayable(static_cast<std::uint64_t>(st.st_size - 44)) / 2 * 2;
  if (auto r = write_lengths(fd, data_bytes); !r) return fail(r.error());
  return data_bytes;
}

Result<void> WavWriter::finalize() {
  auto r = flush();
  if (const int err = fd_.close(); err != 0 && r) r = fail(files::os_error_text(err));
  return r;
}

}  // namespace qv::meeting::detail
