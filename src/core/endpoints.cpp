#include "core/endpoints.h"

#include <mutex>

#include "build_config.h"

namespace qv {
namespace {
std::mutex g_mutex;
Endpoints& current() {
  static Endpoints e = built_in_endpoints();
  return e;
}
}  // namespace

Endpoints built_in_endpoints() {
  return {build::kGatewayUrl,    build::kTranslateUrl,       build::kUploadUrl,
          build::kUpdateFeedUrl, build::update_public_key(), build::kStorageUrl};
}

Endpoints endpoints() {
  std::lock_guard lock(g_mutex);
  return current();
}

void set_endpoints(Endpoints e) {
  std::lock_guard lock(g_mutex);
  current() = std::move(e);
}

}  // namespace qv
