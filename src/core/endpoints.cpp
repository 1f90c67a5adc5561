/*
 * Keeps one process-wide set of endpoints, filled from the build on first use; readers get a copy,
 * so a later replacement leaves theirs unchanged.
 */
#include "core/endpoints.h"

#include <cstring>
#include <mutex>

#include "build_config.h"

namespace qv {
namespace {
std::mutex g_mutex;
// Call with g_mutex held: the static's own guard covers its construction, not later reads and
// writes.
Endpoints& current() {
  static Endpoints e = built_in_endpoints();
  return e;
}
// The value of a "name=value" entry of build_config.h.
const char* value_of(const char* entry) { return std::strchr(entry, '=') + 1; }
}  // namespace

Endpoints built_in_endpoints() {
  return {value_of(build::kGatewayEntry), value_of(build::kTranslateEntry),
          value_of(build::kUploadEntry),  value_of(build::kUpdateFeedEntry),
          build::update_public_key(),     value_of(build::kStorageEntry)};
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
