/*
 * Hands out the OCR module's function table through one slot per process.
 */
#include "core/module.h"
#include "ocr/detail/module_api.h"

namespace qv::ocr::detail {

Result<const ModuleApi*> module() {
  static ModuleSlot<ModuleApi> slot("OCR 模块", kModuleFile, kModuleEntry);
  return slot.get();
}

}  // namespace qv::ocr::detail
