#pragma once
// The OCR pipeline over the three PP-OCR models: DB text detection, angle
// classification and CTC text recognition, run through ONNX Runtime.

#include <filesystem>
#include <memory>

#include "core/error.h"
#include "ocr/detail/model_files.h"
#include "ocr/engine.h"

namespace qv::ocr {

struct Params {
  int border = 50;             // added around the image before detection
  int max_side = 1024;         // longest side of the detection input
  float box_score = 0.5f;      // mean probability a box needs to be kept
  float box_threshold = 0.3f;  // probability that marks a pixel as text
  float unclip_ratio = 1.6f;   // enlargement of detected boxes
  bool classify_angle = true;
  bool common_angle = false;  // one angle for all boxes
};

// An engine whose detection and classification models use `threads` threads
// each, and which reads up to `threads` lines side by side on a fixed pool.
Result<std::unique_ptr<Engine>> build_engine(const ModelFiles& files, int threads, const Params& params = {});

}  // namespace qv::ocr
