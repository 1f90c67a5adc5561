#pragma once
// The base URLs of the maker's services. They come from the build; tests point
// them at a local fake in-process. No environment variable changes them.

#include <string>

namespace qv {

struct Endpoints {
  std::string gateway;      // AI gateway and note service
  std::string translate;    // translation endpoint
  std::string upload;       // upload signing
  std::string update_feed;  // update feed
  // The releaser's Ed25519 public key for update manifests: 44 characters of
  // standard base64. A public key, not a secret.
  std::string update_public_key{};
  std::string storage{};  // object storage serving uploaded audio
};

Endpoints endpoints();
void set_endpoints(Endpoints e);
// The values the build gave, whatever a test set since.
Endpoints built_in_endpoints();

}  // namespace qv
