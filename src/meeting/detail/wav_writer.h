#pragma once
// A 16 kHz mono 16-bit PCM WAV file with the canonical 44-byte header. Samples
// go through an 8 KiB buffer; flush() rewrites the header with the lengths of
// what reached the file, so after each flush the file is a complete WAV.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/fd.h"

namespace qv::meeting::detail {

inline constexpr std::uint64_t kWavHeaderBytes = 44;

class WavWriter {
 public:
  // Creates or truncates the file and writes a header with both lengths 0.
  static Result<WavWriter> create(const std::filesystem::path& path);
  WavWriter(WavWriter&& other) noexcept = default;
  WavWriter& operator=(WavWriter&&) = delete;

  // Buffers one sample; a failed write of a full buffer is dropped (see flush)
  // and remembered (write_error).
  void write(std::int16_t sample);
  // The errno of the first write of samples that failed, 0 while none has.
  int write_error() const { return write_error_; }
  // Sample bytes that reached the file.
  std::uint64_t data_bytes() const { return data_bytes_; }
  // Writes the buffer and rewrites the header with the lengths on disk.
  Result<void> flush();
  // flush() and close; the writer is unusable afterwards.
  Result<void> finalize();

 private:
  explicit WavWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<void> write_buffer();
  UniqueFd fd_;
  std::vector<unsigned char> buffer_;
  std::uint64_t data_bytes_ = 0;  // sample bytes that reached the file
  int write_error_ = 0;
};

// The header for `data_bytes` of samples.
std::vector<unsigned char> wav_header(std::uint32_t data_bytes);

// Rewrites the lengths of a file this writer began so that they count every
// whole sample on disk (a recording cut off between two flushes); gives the
// sample bytes counted. A file without this writer's header, or one with other
// names (a hard link to another file of the user's), is left alone.
Result<std::uint64_t> count_samples_on_disk(const std::filesystem::path& path);

}  // namespace qv::meeting::detail
