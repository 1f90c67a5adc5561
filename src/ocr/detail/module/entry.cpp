// The module's one exported symbol: the table the program calls through.

#include "ocr/detail/module/image.h"
#include "ocr/detail/module/pipeline.h"
#include "ocr/detail/module_api.h"

namespace {

qv::Result<std::unique_ptr<qv::ocr::Engine>> build(const std::filesystem::path& dir, int threads) {
  return qv::ocr::build_engine(qv::ocr::model_files(dir), threads);
}

const qv::ocr::detail::ModuleApi kApi{qv::ocr::decode_image_file, build};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* qv_ocr_module() { return &kApi; }
