#pragma once
// The boundary between the program and the update module (see core/module.h),
// which holds OpenSSL's signature and digest code and libarchive.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "core/module.h"
#include "update/detail/staging.h"

namespace qv::update::detail {

// A running SHA-256.
class Digest {
 public:
  virtual ~Digest() = default;
  virtual void update(std::string_view bytes) = 0;
  virtual std::array<std::uint8_t, 32> finish() = 0;
};

struct ModuleApi {
  bool (*is_ed25519_point)(std::string_view key);
  bool (*ed25519_verify)(std::string_view key, std::string_view signature, std::string_view message);
  std::unique_ptr<Digest> (*sha256)();
  Result<void> (*extract_zip)(const std::filesystem::path& package, const std::filesystem::path& staging,
                              const StageLimits& limits);
  Result<void> (*extract_tar_gz)(const std::filesystem::path& package, const std::filesystem::path& staging,
                                 const StageLimits& limits);
};

QV_MODULE(ModuleApi, "更新模块", "libquorvane-update.so", "qv_update_module");

}  // namespace qv::update::detail
