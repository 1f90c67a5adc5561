#include "core/module.h"
#include "net/detail/module_api.h"

namespace qv::net::detail {

Result<const ModuleApi*> module() {
  static ModuleSlot<ModuleApi> slot("network", kModuleFile, kModuleEntry, kModuleAbi);
  return slot.get();
}

}  // namespace qv::net::detail
