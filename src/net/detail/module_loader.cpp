#include <fmt/format.h>

#include "core/module.h"
#include "net/detail/module_api.h"

namespace qv::net::detail {

Result<const ModuleApi*> module() {
  static ModuleSlot<ModuleApi> slot(kModuleFile, kModuleEntry, kModuleAbi);
  auto api = slot.get();
  if (!api) return fail(fmt::format("cannot load the network module: {}", error_chain(api.error())));
  return api;
}

}  // namespace qv::net::detail
