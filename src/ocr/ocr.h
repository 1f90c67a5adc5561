#pragma once
// Text recognition over the three PP-OCR models, built once per process.
//
// The OCR stack (ONNX Runtime, OpenCV, the image decoders) lives in a module
// that is loaded on the first call that needs it, so start-up and the
// subcommands that read no images never load it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace qv::ocr {

// An 8-bit RGB image, rows packed without padding.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// Wall time spent per stage; `*_model` is the part inside ONNX Runtime's runs.
struct StageTimes {
  double detection = 0, detection_model = 0;
  double classification = 0, classification_model = 0;
  double recognition = 0, recognition_model = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Texts of the blocks found in the image, in reading order, with the fixed
  // recognition parameters. One detection at a time: concurrent callers wait.
  virtual Result<std::vector<std::string>> detect(const Image& rgb, StageTimes* times = nullptr) = 0;
};

// The OCR model folder: QV_MODELS_DIR, else `models` beside the program, else a fixed folder.
std::filesystem::path models_dir();

// The shared engine, built on first use; a failed build is retried on the next call.
Result<std::shared_ptr<Engine>> engine();

// Decodes an image file into RGB; the format comes from the file name's
// extension and the content must be that format.
Result<Image> decode_image(const std::filesystem::path& path);

// The text in an image file, blocks in reading order joined by line feeds.
Result<std::string> recognize(const std::filesystem::path& image);

}  // namespace qv::ocr
