#pragma once
// The boundary between the program and the network module (see core/module.h),
// which holds libcurl and the TLS libraries under it.

#include <expected>
#include <string>

#include "core/error.h"
#include "net/request.h"

namespace qv::net::detail {

inline constexpr const char* kModuleEntry = "qv_net_module";
inline constexpr const char* kModuleFile = "libquorvane-net.so";

struct ModuleApi {
  std::expected<Response, HttpError> (*request)(const Request& req);
  std::string (*proxy_from_env)();
  void (*set_extra_ca_file)(std::string path);
};

// The loaded module's table, loading it on the first call.
Result<const ModuleApi*> module();

}  // namespace qv::net::detail
