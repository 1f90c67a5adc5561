#pragma once
// Where the recognition labels come from: the recognition model's own
// "character" metadata when it has it, else the dictionary file beside the
// model, else the copy of the PP-OCR dictionary compiled into the program.

#include <filesystem>
#include <string_view>

#include <onnxruntime_cxx_api.h>

#include "core/error.h"
#include "ocr/detail/module/ctc.h"

namespace qv::ocr {

Result<Labels> recognition_labels(const Ort::Session& recognition, const std::filesystem::path& beside);

// The compiled-in dictionary text (generated at build time).
std::string_view builtin_dictionary();

}  // namespace qv::ocr
