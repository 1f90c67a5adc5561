#pragma once
// Reading order of detected text boxes: lines top to bottom, boxes of one line
// left to right.

#include <array>
#include <cstddef>
#include <vector>

namespace qv::ocr {

struct Point {
  float x = 0, y = 0;
};

// Corners clockwise from the top left.
using Quad = std::array<Point, 4>;

// Indices into `boxes` in reading order. A box belongs to the line of the box
// before it when their vertical centres are closer than half the smaller height.
std::vector<std::size_t> reading_order(const std::vector<Quad>& boxes);

}  // namespace qv::ocr
