// The program's side of the update module: verification and unpacking run
// there, loaded by the first check of a signature.

#include <fmt/format.h>

#include "update/detail/crypto.h"
#include "update/detail/module_api.h"

namespace qv::update::detail {

// Forwards signature checks, hashing and unpacking to the table of function pointers that module()
// returns. Failing to get the table comes back as the error, so a false value from the two
// signature functions means that the module ran and said no. Sha256 asks for the table once, in
// start(), and then works on the Digest it was given.
Result<bool> is_ed25519_point(std::string_view key) {
  const auto* api = QV_TRY(module());
  return api->is_ed25519_point(key);
}

Result<bool> ed25519_verify(std::string_view key, std::string_view signature, std::string_view message) {
  const auto* api = QV_TRY(module());
  return api->ed25519_verify(key, signature, message);
}

Result<Sha256> Sha256::start() {
  const auto* api = QV_TRY(module());
  return Sha256(api->sha256());
}
Sha256::Sha256(std::unique_ptr<Digest> digest) : digest_(std::move(digest)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { digest_->update(bytes); }

std::array<std::uint8_t, 32> Sha256::finish() { return digest_->finish(); }

Result<void> extract_zip(const std::filesystem::path& package, const std::filesystem::path& staging,
                         const StageLimits& limits) {
  // The error is taken apart by hand instead of through QV_TRY so that its text can begin with the
  // unpacking failure.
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
