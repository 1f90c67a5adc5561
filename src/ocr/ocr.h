#pragma once
// Text recognition over the three PP-OCR models, built once per process.
//
// The OCR stack (ONNX Runtime, OpenCV, the image decoders) lives in a module
// that is loaded on the first call that needs it, so start-up and the
// subcommands that read no images never load it.

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.h"
#include "ocr/engine.h"

namespace qv::ocr {

// The OCR model folder: QV_MODELS_DIR, else `models` beside the program (the
// package), else share/quorvane/models of the prefix the program was installed
// into (`cmake --install`), else a fixed folder.
std::filesystem::path models_dir();

// The shared engine, built on first use; a failed build is retried on the next call.
Result<std::shared_ptr<Engine>> engine();

// Decodes an image file into RGB; the format comes from the file name's
// extension and the content must be that format.
Result<Image> decode_image(const std::filesystem::path& path);

// The text in an image file, blocks in reading order joined by line feeds.
Result<std::string> recognize(const std::filesystem::path& image);

}  // namespace qv::ocr
