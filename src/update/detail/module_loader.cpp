// The program's side of the update module: verification and unpacking run
// there, loaded by the first check of a signature.

#include <fmt/format.h>

#include "core/log.h"
#include "core/module.h"
#include "update/detail/crypto.h"
#include "update/detail/module_api.h"

namespace qv::update::detail {
namespace {

// Without the module nothing verifies, so every check fails closed.
const ModuleApi* loaded() {
  auto api = module();
  if (api) return *api;
  log_line(error_chain(api.error()));
  return nullptr;
}

}  // namespace

Result<const ModuleApi*> module() {
  static ModuleSlot<ModuleApi> slot("update", kModuleFile, kModuleEntry, kModuleAbi);
  return slot.get();
}

bool is_ed25519_point(std::string_view key) {
  const auto* api = loaded();
  return api && api->is_ed25519_point(key);
}

bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  const auto* api = loaded();
  return api && api->ed25519_verify(key, signature, message);
}

Sha256::Sha256() {
  if (const auto* api = loaded()) digest_ = api->sha256();
}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (digest_) digest_->update(bytes);
}

// All zeros without the module: no package's digest matches it.
std::array<std::uint8_t, 32> Sha256::finish() {
  return digest_ ? digest_->finish() : std::array<std::uint8_t, 32>{};
}

Result<void> extract_zip(const std::filesystem::path& package, const std::filesystem::path& staging,
                         const StageLimits& limits) {
  auto api = module();
  if (!api) return fail(fmt::format("解压失败：{}", error_chain(api.error())));
  return (*api)->extract_zip(package, staging, limits);
}

Result<void> extract_tar_gz(const std::filesystem::path& package, const std::filesystem::path& staging,
                            const StageLimits& limits) {
  auto api = module();
  if (!api) return fail(fmt::format("解压失败：{}", error_chain(api.error())));
  return (*api)->extract_tar_gz(package, staging, limits);
}

}  // namespace qv::update::detail
