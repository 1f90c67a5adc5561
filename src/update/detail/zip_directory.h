#pragma once
// The zip central directory, read directly: libarchive does not tell an
// entry's host system and external attributes, which decide its Unix mode.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::update::detail {

struct ZipEntryInfo {
  std::string name;       // as stored
  std::uint8_t host = 0;  // upper byte of "version made by": 0 DOS, 3 Unix
  std::uint32_t external = 0;
  std::uint64_t uncompressed = 0;  // declared size
  std::uint64_t offset = 0;        // of the local header
};

struct ZipDirectory {
  std::uint64_t declared_entries = 0;  // as the end record says
  std::vector<ZipEntryInfo> entries;   // empty when declared_entries is over the limit
};

// The central directory of `path`; none when it cannot be read. With more than
// `max_entries` declared, the entries are not read.
std::optional<ZipDirectory> read_zip_directory(const std::filesystem::path& path, std::size_t max_entries);

// The entry's Unix mode: Unix hosts keep it in the upper half of the external
// attributes; DOS and Windows entries get 0o100664 (0o040775 for a folder) less
// the write bits when read-only. None for attributes 0 or another host.
std::optional<std::uint32_t> zip_unix_mode(const ZipEntryInfo& entry);

}  // namespace qv::update::detail
