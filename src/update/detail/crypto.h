#pragma once
// The two primitives of update verification: Ed25519 signatures (RFC 8032)
// and SHA-256, over OpenSSL in the update module. Each fails with the
// sentence that names the module when it cannot be loaded.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace qv::update::detail {

class Digest;

// Whether 32 bytes encode a point of the Ed25519 curve (RFC 8032 decoding:
// y below the field prime and a square root for x). OpenSSL takes any 32 bytes
// as a public key and would only fail the verification later.
Result<bool> is_ed25519_point(std::string_view key);

// Verifies a 64-byte signature over `message` with a 32-byte public key.
Result<bool> ed25519_verify(std::string_view key, std::string_view signature, std::string_view message);

class Sha256 {
 public:
  static Result<Sha256> start();
  ~Sha256();
  Sha256(Sha256&&) noexcept;

  void update(std::string_view bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  explicit Sha256(std::unique_ptr<Digest> digest);
  std::unique_ptr<Digest> digest_;
};

}  // namespace qv::update::detail
