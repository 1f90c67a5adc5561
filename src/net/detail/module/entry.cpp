// The network module's one exported symbol: the table the program calls through.

#include "net/detail/module/transfer.h"
#include "net/detail/module_api.h"

namespace {

const qv::net::detail::ModuleApi kApi{qv::net::detail::native::request,
                                      qv::net::detail::native::proxy_from_env,
                                      qv::net::detail::native::set_extra_ca_file};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* qv_net_module() { return &kApi; }
