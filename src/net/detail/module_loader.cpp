/*
 * Hands out the network module's function table from one function-local static slot.
 */
#include "core/module.h"
#include "net/detail/module_api.h"

namespace qv::net::detail {

Result<const ModuleApi*> module() {
  static ModuleSlot<ModuleApi> slot("网络模块", kModuleFile, kModuleEntry);
  return slot.get();
}

}  // namespace qv::net::detail
