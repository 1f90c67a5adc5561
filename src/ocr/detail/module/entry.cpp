// The module's one exported symbol: the table the program calls through.

#include "ocr/detail/module/image.h"
#include "ocr/detail/module/pipeline.h"
#include "ocr/detail/module_api.h"

namespace qv::ocr::detail {
namespace {

Result<std::unique_ptr<Engine>> build(const std::filesystem::path& dir, int threads) {
  return build_engine(model_files(dir), threads);
}

const ModuleApi kApi{decode_image_file, build};

}  // namespace

const void* module_entry() { return &kApi; }

}  // namespace qv::ocr::detail
