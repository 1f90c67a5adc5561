#pragma once
// The boundary between the program and the OCR module (see core/module.h).

#include <filesystem>
#include <memory>

#include "core/error.h"
#include "core/module.h"
#include "ocr/engine.h"

namespace qv::ocr::detail {

struct ModuleApi {
  Result<Image> (*decode_image)(const std::filesystem::path& path);
  // An engine over the model files in `dir`, running model work on `threads` threads.
  Result<std::unique_ptr<Engine>> (*build_engine)(const std::filesystem::path& dir, int threads);
};

QV_MODULE(ModuleApi, "OCR 模块", "libquorvane-ocr.so", "qv_ocr_module");

}  // namespace qv::ocr::detail
