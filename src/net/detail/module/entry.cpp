// The network module's one exported symbol: the table the program calls through.

#include "net/detail/module/transfer.h"
#include "net/detail/module_api.h"

namespace qv::net::detail {
namespace {

const ModuleApi kApi{native::request, native::proxy_from_env, native::set_extra_ca_file};

}  // namespace

const void* module_entry() { return &kApi; }

}  // namespace qv::net::detail
