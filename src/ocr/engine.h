#pragma once
// The types that cross between the program and the OCR module: the image it
// reads and the engine that reads it.

#include <cstdint>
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

}  // namespace qv::ocr
