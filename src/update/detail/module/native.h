#pragma once
// The update module's side: what it does with OpenSSL and libarchive.

#include <filesystem>
#include <memory>
#include <string_view>

#include "update/detail/module_api.h"

namespace qv::update::detail::native {

// Declares the functions whose signatures match the pointers in ModuleApi, so that such a table
// can be filled with them; the program's wrappers call through the table, and a signature has to
// change in both places together.
bool is_ed25519_point(std::string_view key);
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message);
std::unique_ptr<Digest> sha256();

Result<void> extract_zip(const std::filesystem::path& package, const std::filesystem::path& staging,
                         const StageLimits& limits);
Result<void> extract_tar_gz(const std::filesystem::path& package, const std::filesystem::path& staging,
                            const StageLimits& limits);

}  // namespace qv::update::detail::native
