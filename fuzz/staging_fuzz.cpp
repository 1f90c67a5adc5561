// Unpacking a package into the staging folder: whatever the archive holds,
// nothing is created outside that folder. A zip or a tar.gz by its first bytes.
#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "scratch.h"
#include "update/detail/staging.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::update::detail;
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
  const StageLimits limits{64, 1 << 20, 4 << 20};
  if (bytes.starts_with("PK"))
    (void)extract_zip(package, staging, limits);
  else
    (void)extract_tar_gz(package, staging, limits);
  for (auto it = fs::recursive_directory_iterator(outer); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (p == package || p == updates || p == staging) continue;
    const auto rel = p.lexically_relative(staging);
    qv::fuzz::expect(!rel.empty() && *rel.begin() != "..", "nothing is created outside the staging folder");
  }
  return 0;
}
