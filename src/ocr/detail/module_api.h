#pragma once
// The boundary between the program and the OCR module (see core/module.h).

#include <filesystem>
#include <memory>

#include "core/error.h"
#include "ocr/engine.h"

namespace qv::ocr::detail {

// The exported entry point's name and the module's file name.
inline constexpr const char* kModuleEntry = "qv_ocr_module";
inline constexpr const char* kModuleFile = "libquorvane-ocr.so";

struct ModuleApi {
  Result<Image> (*decode_image)(const std::filesystem::path& path);
  // An engine over the model files in `dir`, running model work on `threads` threads.
  Result<std::unique_ptr<Engine>> (*build_engine)(const std::filesystem::path& dir, int threads);
};

// The loaded module's table, loading it on the first call; a failed load is
// tried again on the next call.
Result<const ModuleApi*> module();

}  // namespace qv::ocr::detail
