#include <fmt/format.h>

#include "core/module.h"
#include "ocr/detail/module_api.h"

namespace qv::ocr::detail {

Result<const ModuleApi*> module() {
  static ModuleSlot<ModuleApi> slot(kModuleFile, kModuleEntry, kModuleAbi);
  auto api = slot.get();
  if (!api) return fail(fmt::format("cannot load the OCR module: {}", error_chain(api.error())));
  return api;
}

}  // namespace qv::ocr::detail
