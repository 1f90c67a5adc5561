#pragma once
// Text boxes from the DB detection model's probability map.

#include <vector>

#include <opencv2/core/mat.hpp>

#include "ocr/detail/module/reading_order.h"

namespace qv::ocr {

struct BoxParams {
  float box_threshold;  // pixel probability that counts as text
  float box_score;      // mean probability a box needs
  float unclip_ratio;   // enlargement of the shrunk text region
};

// Boxes in map coordinates, corners clockwise from the top left. `prob` is CV_32FC1.
std::vector<Quad> db_boxes(const cv::Mat& prob, const BoxParams& params);

}  // namespace qv::ocr
