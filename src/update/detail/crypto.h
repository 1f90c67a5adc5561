#pragma once
// The two primitives of update verification: Ed25519 signatures (RFC 8032)
// and SHA-256, over OpenSSL in the update module. Without the module every
// verification fails.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qv::update::detail {

class Digest;

// Whether 32 bytes encode a point of the Ed25519 curve (RFC 8032 decoding:
// y below the field prime and a square root for x). OpenSSL takes any 32 bytes
// as a public key and would only fail the verification later.
bool is_ed25519_point(std::string_view key);

// Verifies a 64-byte signature over `message` with a 32-byte public key.
bool ed25519_verify(std::string_view key, std::string_view signature, std::string_view message);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  std::unique_ptr<Digest> digest_;
};

}  // namespace qv::update::detail
