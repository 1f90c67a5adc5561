#pragma once
// The update's own folder, where the download, the staging folder and the swap
// script live.

#include <filesystem>

#include "core/error.h"

namespace qv::update::detail {

// <config dir>/quorvane/updates, created when missing; the error is the failure text.
Result<std::filesystem::path> updates_dir();

}  // namespace qv::update::detail
