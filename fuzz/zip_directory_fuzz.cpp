// The zip central directory reader, over a file holding the input.
#include <fstream>

#include "fuzz.h"
#include "scratch.h"
#include "update/detail/zip_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::update::detail;
  const auto path = qv::fuzz::scratch() / "package.zip";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  const auto dir = read_zip_directory(path, 64);
  if (!dir) return 0;
  qv::fuzz::expect(dir->entries.size() <= 64, "no more entries than the limit");
  for (const auto& entry : dir->entries) (void)zip_unix_mode(entry);
  return 0;
}
