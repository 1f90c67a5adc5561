#include "core/module.h"
#include "ocr/detail/module_api.h"

namespace qv::ocr::detail {

Result<const ModuleApi*> module() {
  static ModuleSlot<ModuleApi> slot("OCR", kModuleFile, kModuleEntry, kModuleAbi);
  return slot.get();
}

}  // namespace qv::ocr::detail
