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

// Turns ONNX Runtime's own telemetry off for this process and the programs it
// starts. Call it first in main, while the process has one thread (it sets an
// environment variable). Left on, the runtime's set-up reads the whole command
// line, which may hold a token, with a matcher that recurses once per byte (a
// command line of about 25 KB overflowed the stack), and it keeps a device id
// and an event store under ~/.cache and a log file in /tmp.
void turn_off_runtime_telemetry();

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
