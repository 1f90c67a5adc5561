#include "ocr/ocr.h"

namespace qv::ocr {

std::filesystem::path models_dir() { return "/work/models"; }
Result<std::shared_ptr<Engine>> engine() { return fail("not built yet: OCR"); }
Result<std::string> recognize(const std::filesystem::path&) { return fail("not built yet: OCR"); }

}  // namespace qv::ocr
