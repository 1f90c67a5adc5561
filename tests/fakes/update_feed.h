#pragma once
// The update feed of the fake: the manifest latest.json in /app/quorvane/linux
// and the package beside it. Releases are signed with an Ed25519 key that the
// openssl tool makes at test time.

#include <filesystem>
#include <string>

#include "fakes/fake_services.h"

namespace qv::test {

inline constexpr const char* kFeedFolder = "/app/quorvane/linux";

class UpdateSigner {
 public:
  // Makes a fresh key pair in `dir`; throws when openssl fails.
  explicit UpdateSigner(const std::filesystem::path& dir);
  // The raw 32-byte public key as 44 characters of standard base64.
  const std::string& public_key() const { return public_key_; }
  // Standard base64 of the Ed25519 signature over `text`.
  std::string sign(const std::string& text) const;

 private:
  std::filesystem::path dir_;
  std::string public_key_;
};

// A version newer than the build's own: its next minor version (0.2.0 after
// 0.1.3), so that an offer stays an offer whatever version the build carries.
std::string newer_version();

struct Release {
  std::string version = newer_version();
  std::string file = "quorvane-" + newer_version() + ".tar.gz";
  std::string package;  // the package's bytes
  std::string notes;
};

std::string sha256_hex(const std::string& bytes);
// The six signed lines over the release as it stands.
std::string release_signed_text(const Release& r);
// The manifest JSON of the release, signed by `signer`.
nlohmann::ordered_json signed_manifest(const UpdateSigner& signer, const Release& r);

// Serves `manifest` as latest.json and the release's package beside it.
void publish(FakeServices& fake, const std::string& manifest, const Release& r);

// No release published yet: latest.json answers 404.
void add_update_feed_defaults(FakeServices& fake);

}  // namespace qv::test
