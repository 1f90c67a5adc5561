// The zip central directory reader, over a file holding the input. The limit
// holds; below it every declared entry is read, the same under any limit that
// admits them; and each entry's Unix mode is one the mode rule can give.
#include <fstream>

#include "fuzz.h"
#include "scratch.h"
#include "update/detail/zip_directory.h"

namespace {

using namespace qv::update::detail;
using qv::fuzz::expect;

void check_mode(const ZipEntryInfo& entry) {
  const auto mode = zip_unix_mode(entry);
  if (entry.external == 0 || (entry.host != 0 && entry.host != 3)) {
    expect(!mode, "no mode without attributes or from another host");
  } else if (entry.host == 3) {
    expect(mode && *mode == entry.external >> 16, "a Unix entry keeps its mode");
  } else {
    expect(mode && (*mode == 0100664 || *mode == 0100444 || *mode == 040775 || *mode == 040555),
           "a DOS entry is a plain file or folder, read-only or not");
    expect(((*mode & 0170000) == 040000) == ((entry.external & 0x10) != 0),
           "the DOS folder bit makes a folder");
    expect(((*mode & 0222) == 0) == ((entry.external & 0x01) != 0),
           "the DOS read-only bit drops the write bits");
  }
}

bool same(const ZipEntryInfo& a, const ZipEntryInfo& b) {
  return a.name == b.name && a.host == b.host && a.external == b.external &&
         a.uncompressed == b.uncompressed && a.offset == b.offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = qv::fuzz::scratch() / "package.zip";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  const auto dir = read_zip_directory(path, 64);
  if (!dir) return 0;
  if (dir->declared_entries > 64) {
    expect(dir->entries.empty(), "entries over the limit are not read");
    return 0;
  }
  expect(dir->entries.size() == dir->declared_entries, "every declared entry is read");
  for (const auto& entry : dir->entries) {
    expect(entry.name.size() <= 0xFFFF, "a name fits its 16-bit length");
    check_mode(entry);
  }
  // The same directory under the tightest limit that admits it; one below
  // that reads no entries but still tells how many there are.
  const auto tight = read_zip_directory(path, dir->declared_entries);
  expect(tight && tight->entries.size() == dir->entries.size(), "the limit itself is admitted");
  for (std::size_t i = 0; i < dir->entries.size(); ++i)
    expect(same(tight->entries[i], dir->entries[i]), "the limit does not change what is read");
  if (dir->declared_entries > 0) {
    const auto under = read_zip_directory(path, dir->declared_entries - 1);
    expect(under && under->entries.empty() && under->declared_entries == dir->declared_entries,
           "one over the limit reads only the count");
  }
  return 0;
}
