#pragma once
// Unpacking a verified package into updates/staging under strict limits: no
// path leaves the staging folder, no links, no device files, bounded sizes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "update/detail/package_paths.h"
#include "update/install.h"

namespace qv::update::detail {

struct StageLimits {
  std::size_t zip_entries = 4'000;
  std::uint64_t file_bytes = 1ull << 30;   // one file, declared and written
  std::uint64_t total_bytes = 1ull << 30;  // every file together
};

// Unpacks `package` (format from `file_name`, which the first bytes must
// match), finds the program and prepares the swap. Always deletes `package`;
// on failure the staging folder is gone too. The error is the failure text.
Result<PreparedInstall> stage_package(const std::filesystem::path& package, std::string_view file_name,
                                      const StageLimits& limits = {});

Result<void> extract_zip(const std::filesystem::path& package, const std::filesystem::path& staging,
                         const StageLimits& limits = {});
Result<void> extract_tar_gz(const std::filesystem::path& package, const std::filesystem::path& staging,
                            const StageLimits& limits = {});

// The first folder from `folder` down `depth` levels holding a non-empty
// regular file with one of `names`.
std::optional<std::filesystem::path> find_dir(const std::filesystem::path& folder, int depth,
                                              const std::vector<std::string>& names);

}  // namespace qv::update::detail
