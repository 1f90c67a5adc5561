#include <dlfcn.h>

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "ocr/detail/module_api.h"

namespace qv::ocr::detail {
namespace {

std::string load_error() {
  const char* why = ::dlerror();
  return fmt::format("cannot load the OCR module: {}", why ? why : kModuleFile);
}

}  // namespace

Result<const ModuleApi*> module() {
  static std::mutex mutex;
  static const ModuleApi* api = nullptr;
  std::lock_guard lock(mutex);
  if (api) return api;
  // Found through the program's run path: beside ONNX Runtime once installed,
  // in the build folder before. Never closed: engines and images it made outlive any caller.
  void* handle = ::dlopen(kModuleFile, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return fail(load_error());
  auto entry = reinterpret_cast<ModuleEntry>(::dlsym(handle, kModuleEntry));
  if (!entry) return fail(load_error());
  const ModuleApi* table = entry();
  if (!table || table->abi != kModuleAbi)
    return fail(fmt::format("cannot load the OCR module: {} is from another build", kModuleFile));
  api = table;
  return api;
}

}  // namespace qv::ocr::detail
