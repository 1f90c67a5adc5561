#pragma once
// Path checks shared by unpacking and staging.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace qv::update::detail {

// Nothing when the real location of `target` lies inside that of `root`.
Result<void> ensure_inside(const std::filesystem::path& root, const std::filesystem::path& target);
// A component is exactly "__MACOSX" or ".DS_Store".
bool is_junk(std::string_view path);

}  // namespace qv::update::detail
