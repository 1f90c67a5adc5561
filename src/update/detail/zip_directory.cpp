/*
 * Reads a zip's central directory by hand. find_end searches the tail of the file for the end
 * record and goes on to the zip64 form when needed; read_zip_directory then loads the directory in
 * one read and walks its records. The directory's span is checked against the file size, and each
 * record against the buffer, before it is read. zip_unix_mode turns a record's host and attributes
 * into a mode.
 */
#include "update/detail/zip_directory.h"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace qv::update::detail {
namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::uint64_t kMaxDirectoryBytes = 16u << 20;

// The caller makes sure that at + n stays within b.
std::uint64_t le(std::string_view b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::optional<std::string> read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t size) {
  std::string buf(size, '\0');
  // A short read leaves the fail bit set, and seekg would do nothing until it is cleared.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in.read(buf.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return buf;
}

struct DirectorySpan {
  std::uint64_t entries = 0, size = 0, offset = 0;
};

// The end record (or its zip64 form) at the end of the file.
std::optional<DirectorySpan> find_end(std::ifstream& in, std::uint64_t file_size) {
  // The end record is 22 bytes plus a comment of at most 65535, so it starts within the last 65557
  // bytes.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + 0xFFFF);
  const auto tail = read_at(in, file_size - tail_size, tail_size);
  if (!tail || tail_size < kEndSize) return std::nullopt;
  // Here at runs from the last place where a whole record fits down to 0, from 78 with a 100-byte
  // tail. The match nearest the end is taken.
  for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;) {
    if (le(*tail, at, 4) != kEndSig) continue;
    DirectorySpan span{le(*tail, at + 10, 2), le(*tail, at + 12, 4), le(*tail, at + 16, 4)};
    const bool zip64 = span.entries == 0xFFFF || span.size == 0xFFFFFFFF || span.offset == 0xFFFFFFFF;
    if (!zip64) return span;
    const std::uint64_t end_at = file_size - tail_size + at;
    // The 20-byte locator sits right before the end record and holds, at 8, the file offset of the
    // zip64 record.
    if (end_at < 20) return std::nullopt;
    const auto locator = read_at(in, end_at - 20, 20);
    if (!locator || le(*locator, 0, 4) != kLocator64Sig) return std::nullopt;
    const auto end64 = read_at(in, le(*locator, 8, 8), 56);
    if (!end64 || le(*end64, 0, 4) != kEnd64Sig) return std::nullopt;
    return DirectorySpan{le(*end64, 32, 8), le(*end64, 40, 8), le(*end64, 48, 8)};
  }
  return std::nullopt;
}

// Sizes and offset that do not fit 32 bits sit in the zip64 extra field, in this order.
void apply_zip64_extra(std::string_view extra, std::uint64_t& uncompressed, std::uint64_t& offset,
                       std::uint64_t compressed) {
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto id = le(extra, at, 2), len = le(extra, at + 2, 2);
    if (at + 4 + len > extra.size()) return;
    if (id == 0x0001) {
      std::size_t p = at + 4;
      const std::size_t end = p + len;
      // Only a value whose 32-bit field is all ones is present, so p moves past just those. With
      // uncompressed and offset both full and compressed small, offset is read 8 bytes in, not 16.
      if (uncompressed == 0xFFFFFFFF && p + 8 <= end) uncompressed = le(extra, p, 8), p += 8;
      if (compressed == 0xFFFFFFFF && p + 8 <= end) p += 8;
      if (offset == 0xFFFFFFFF && p + 8 <= end) offset = le(extra, p, 8);
      return;
    }
    at += 4 + len;
  }
}

}  // namespace

std::optional<ZipDirectory> read_zip_directory(const std::filesystem::path& path, std::size_t max_entries) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  const auto file_size = std::filesystem::file_size(path, ec);
  if (!in || ec) return std::nullopt;
  const auto span = find_end(in, file_size);
  // Subtracting after the offset check avoids offset + size, which could wrap round with 64-bit
  // values.
  if (!span || span->offset > file_size || span->size > file_size - span->offset) return std::nullopt;
  ZipDirectory dir;
  dir.declared_entries = span->entries;
  // Returning the bare count lets the caller tell too many entries from an unreadable directory.
  if (span->entries > max_entries) return dir;
  if (span->size > kMaxDirectoryBytes) return std::nullopt;
  const auto bytes = read_at(in, span->offset, span->size);
  if (!bytes) return std::nullopt;
  std::string_view b = *bytes;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < span->entries; ++i) {
    if (at + 46 > b.size() || le(b, at, 4) != kCentralSig) return std::nullopt;
    const std::size_t name_len = le(b, at + 28, 2), extra_len = le(b, at + 30, 2),
                      comment_len = le(b, at + 32, 2);
    if (at + 46 + name_len + extra_len + comment_len > b.size()) return std::nullopt;
    ZipEntryInfo e;
    e.host = static_cast<std::uint8_t>(le(b, at + 4, 2) >> 8);
    e.external = static_cast<std::uint32_t>(le(b, at + 38, 4));
    e.uncompressed = le(b, at + 24, 4);
    e.offset = le(b, at + 42, 4);
    e.name = std::string(b.substr(at + 46, name_len));
    apply_zip64_extra(b.substr(at + 46 + name_len, extra_len), e.uncompressed, e.offset, le(b, at + 20, 4));
    dir.entries.push_back(std::move(e));
    at += 46 + name_len + extra_len + comment_len;
  }
  return dir;
}

std::optional<std::uint32_t> zip_unix_mode(const ZipEntryInfo& entry) {
  if (entry.external == 0) return std::nullopt;
  // For example, 0x81ED0000 gives 0x81ED, which is 0100755.
  if (entry.host == 3) return entry.external >> 16;
  if (entry.host != 0) return std::nullopt;
  std::uint32_t mode = (entry.external & 0x10) ? 040775 : 0100664;
  // A read-only file goes from 0100664 to 0100444.
  if (entry.external & 0x01) mode &= ~0222u;
  return mode;
}

}  // namespace qv::update::detail
