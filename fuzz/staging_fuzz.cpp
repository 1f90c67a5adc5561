// Unpacking a package into the staging folder: whatever the archive holds,
// nothing is created outside that folder, only plain files and folders are
// created inside it, the size limits hold even when unpacking fails part way,
// no file gets more than its permission bits, and a program file can run.
// A zip or a tar.gz by its first bytes.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "scratch.h"
#include "update/detail/staging.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::update::detail;
  using qv::fuzz::expect;
  const std::string_view bytes = qv::fuzz::text(data, size);
  // Escapes of one or two levels land in `outer` or `updates`, where they show.
  const fs::path outer = qv::fuzz::scratch() / "outer";
  const fs::path updates = outer / "updates";
  const fs::path staging = updates / "staging";
  const fs::path package = outer / "package";
  std::error_code ec;
  fs::remove_all(outer, ec);
  fs::create_directories(staging);
  std::ofstream(package, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Small enough that a compressed input of a few kilobytes can pass them.
  const StageLimits limits{64, 64 << 10, 160 << 10};
  const bool unpacked = bytes.starts_with("PK") ? extract_zip(package, staging, limits).has_value()
                                                : extract_tar_gz(package, staging, limits).has_value();
  expect(fs::is_regular_file(fs::symlink_status(package)) && fs::file_size(package) == bytes.size(),
         "the package is left as it was");
  std::uintmax_t total = 0;
  for (auto it = fs::recursive_directory_iterator(outer); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (p == package || p == updates || p == staging) continue;
    const auto rel = p.lexically_relative(staging);
    expect(!rel.empty() && *rel.begin() != "..", "nothing is created outside the staging folder");
    struct stat st {};
    expect(::lstat(p.c_str(), &st) == 0, "what was created can be looked at");
    expect(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), "only plain files and folders are created");
    expect((st.st_mode & 07000) == 0, "no set-id or sticky bit is ever set");
    if (!S_ISREG(st.st_mode)) continue;
    expect(static_cast<std::uint64_t>(st.st_size) <= limits.file_bytes, "no file is larger than the limit");
    total += static_cast<std::uintmax_t>(st.st_size);
    if (unpacked) {
      expect((st.st_mode & 0777) != 0, "an unpacked file has permissions");
      if (p.filename() == "quorvane") expect((st.st_mode & 0111) != 0, "the program file can run");
    }
  }
  expect(total <= limits.total_bytes, "the files together stay within the limit");
  return 0;
}
