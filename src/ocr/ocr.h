#pragma once
// Text recognition over the three PP-OCR models, built once per process.

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.h"

namespace qv::ocr {

class Engine;

// The OCR model folder: QV_MODELS_DIR, else `models` beside the program, else a fixed folder.
std::filesystem::path models_dir();

// The shared engine, built on first use; a failed build is retried on the next call.
Result<std::shared_ptr<Engine>> engine();

// The text in an image file, blocks in reading order joined by line feeds.
Result<std::string> recognize(const std::filesystem::path& image);

}  // namespace qv::ocr
