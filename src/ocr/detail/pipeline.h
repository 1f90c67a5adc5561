#pragma once
// The OCR pipeline over the three PP-OCR models: DB text detection, angle
// classification and CTC text recognition, run through ONNX Runtime.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/error.h"

namespace qv::ocr {

struct ModelFiles {
  std::filesystem::path detection, classification, recognition, dictionary;
};

// The model files under their fixed names inside `dir`.
ModelFiles model_files(const std::filesystem::path& dir);

struct Params {
  int border = 50;            // added around the image before detection
  int max_side = 1024;        // longest side of the detection input
  float box_score = 0.5f;     // mean probability a box needs to be kept
  float box_threshold = 0.3f; // probability that marks a pixel as text
  float unclip_ratio = 1.6f;  // enlargement of detected boxes
  bool classify_angle = true;
  bool common_angle = false;  // one angle for all boxes
};

// Wall time spent per stage; `*_model` is the part inside ONNX Runtime's runs.
struct StageTimes {
  double detection = 0, detection_model = 0;
  double classification = 0, classification_model = 0;
  double recognition = 0, recognition_model = 0;
};

class Engine {
 public:
  static Result<std::unique_ptr<Engine>> build(const ModelFiles& files, int threads);
  ~Engine();

  // Texts of the blocks found in an 8-bit RGB image, in reading order. One
  // detection at a time: concurrent callers wait for each other.
  Result<std::vector<std::string>> detect(const cv::Mat& rgb, const Params& params, StageTimes* times = nullptr);

 private:
  struct Models;
  explicit Engine(std::unique_ptr<Models> models);
  static Result<std::vector<std::string>> run(Models& m, const cv::Mat& rgb, const Params& params, StageTimes& t);
  std::mutex mutex_;
  std::unique_ptr<Models> models_;
};

}  // namespace qv::ocr
