#pragma once
// Files the update writes into its own folder under fixed names
// (download.partial, apply.sh): whatever stands at the name, a link someone
// planted included, is removed, never followed, and the file is made anew.

#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "core/fd.h"

namespace qv::update::detail {

// A descriptor open for writing on a new file of mode `mode` (less the umask),
// or the errno of the failure.
std::expected<UniqueFd, int> create_fresh(const std::filesystem::path& path, mode_t mode);

}  // namespace qv::update::detail
