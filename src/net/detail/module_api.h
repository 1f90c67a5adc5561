#pragma once
// The boundary between the program and the network module (see core/module.h),
// which holds libcurl and the TLS libraries under it.

#include <expected>
#include <string>

#include "core/error.h"
#include "core/module.h"
#include "net/request.h"

namespace qv::net::detail {

struct ModuleApi {
  std::expected<Response, HttpError> (*request)(const Request& req);
  std::string (*proxy_from_env)();
  void (*set_extra_ca_file)(std::string path);
};

QV_MODULE(ModuleApi, "网络模块", "libquorvane-net.so", "qv_net_module");

}  // namespace qv::net::detail
