/*
 * Turns a probability map into text quads. `db_boxes` thresholds the map, traces contours and fits
 * a rectangle to each; the ones that are large enough and score well are grown by `unclip` and
 * fitted again. Quads come out in contour order, in map coordinates, and are not clipped to the
 * map's edges.
 */
#include "ocr/detail/module/db_boxes.h"

#include <algorithm>
#include <cmath>

#include <clipper.hpp>
#include <opencv2/imgproc.hpp>

namespace qv::ocr {
namespace {

constexpr std::size_t kMaxCandidates = 1000;
constexpr float kMinSide = 3;

// The minimum-area rectangle of `points`, corners clockwise from the top left.
Quad mini_box(const std::vector<cv::Point2f>& points, float* short_side) {
  const cv::RotatedRect rect = cv::minAreaRect(points);
  cv::Point2f c[4];
  rect.points(c);
  // Sorting by x splits the corners into a left pair and a right pair; y then orders each pair.
  std::sort(c, c + 4, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  // Of the two leftmost corners the upper is the top left; of the two rightmost, the upper is the top right.
  const cv::Point2f& tl = c[0].y <= c[1].y ? c[0] : c[1];
  const cv::Point2f& bl = c[0].y <= c[1].y ? c[1] : c[0];
  const cv::Point2f& tr = c[2].y <= c[3].y ? c[2] : c[3];
  const cv::Point2f& br = c[2].y <= c[3].y ? c[3] : c[2];
  *short_side = std::min(rect.size.width, rect.size.height);
  return {Point{tl.x, tl.y}, Point{tr.x, tr.y}, Point{br.x, br.y}, Point{bl.x, bl.y}};
}

// Mean probability inside the box.
float box_score(const cv::Mat& prob, const Quad& box) {
  float x0 = box[0].x, x1 = box[0].x, y0 = box[0].y, y1 = box[0].y;
  for (const Point& p : box) {
    x0 = std::fmin(x0, p.x), x1 = std::fmax(x1, p.x);
    y0 = std::fmin(y0, p.y), y1 = std::fmax(y1, p.y);
  }
  // A rotated rectangle can reach past the map even when its contour does not, so the bounds are
  // clamped before they select a region.
  const int xmin = std::clamp(static_cast<int>(std::floor(x0)), 0, prob.cols - 1);
  const int xmax = std::clamp(static_cast<int>(std::ceil(x1)), 0, prob.cols - 1);
  const int ymin = std::clamp(static_cast<int>(std::floor(y0)), 0, prob.rows - 1);
  const int ymax = std::clamp(static_cast<int>(std::ceil(y1)), 0, prob.rows - 1);
  // Both ends are inclusive, hence the + 1; the mask covers just this region, and the polygon is
  // shifted by xmin and ymin to match.
  cv::Mat mask = cv::Mat::zeros(ymax - ymin + 1, xmax - xmin + 1, CV_8UC1);
  std::vector<cv::Point> poly;
  for (const Point& p : box)
    poly.emplace_back(static_cast<int>(std::lround(p.x)) - xmin, static_cast<int>(std::lround(p.y)) - ymin);
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(1));
  // The mask leaves out pixels that lie in the upright bounds but outside the tilted box, which
  // would otherwise lower the mean.
  return static_cast<float>(cv::mean(prob(cv::Rect(xmin, ymin, mask.cols, mask.rows)), mask)[0]);
}

// Grows the shrunk text region back to the text's extent.
std::vector<cv::Point2f> unclip(const Quad& box, float ratio) {
  double area = 0, length = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Point& a = box[i];
    const Point& b = box[(i + 1) % 4];
    // Shoelace sum: twice the signed area, whose sign depends on the corner order, so it is made
    // positive and halved below.
    area += double(a.x) * b.y - double(b.x) * a.y;
    length += std::hypot(double(b.x) - a.x, double(b.y) - a.y);
  }
  area = std::fabs(area) / 2;
  if (length <= 0) return {};
  // The margin follows the box's shape: 100 by 20 with a ratio of 1.5 gives 2000 * 1.5 / 240 =
  // 12.5 on each side.
  const double distance = area * ratio / length;

  ClipperLib::Path path;
  for (const Point& p : box) path.emplace_back(std::llround(p.x), std::llround(p.y));
  ClipperLib::ClipperOffset offset;
  offset.AddPath(path, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths grown;
  offset.Execute(grown, distance);
  // Anything but a single outline counts as a failure; the empty result makes `db_boxes` skip the
  // candidate.
  if (grown.size() != 1) return {};
  std::vector<cv::Point2f> out;
  out.reserve(grown[0].size());
  for (const auto& p : grown[0]) out.emplace_back(static_cast<float>(p.X), static_cast<float>(p.Y));
  return out;
}

}  // namespace

std::vector<Quad> db_boxes(const cv::Mat& prob, const BoxParams& params) {
  cv::Mat bitmap = prob > params.box_threshold;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bitmap, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

  std::vector<Quad> out;
  // The cap counts contours before filtering, so rejected ones use it up as well.
  const std::size_t n = std::min(contours.size(), kMaxCandidates);
  for (std::size_t i = 0; i < n; ++i) {
    if (contours[i].size() < 4) continue;
    std::vector<cv::Point2f> points(contours[i].begin(), contours[i].end());
    float side = 0;
    const Quad box = mini_box(points, &side);
    if (side < kMinSide) continue;
    if (box_score(prob, box) < params.box_score) continue;
    const std::vector<cv::Point2f> grown = unclip(box, params.unclip_ratio);
    if (grown.size() < 3) continue;
    // Round joins leave an outline of many points, so a second fit brings it back to four corners.
    const Quad big = mini_box(grown, &side);
    if (side < kMinSide + 2) continue;
    out.push_back(big);
  }
  return out;
}

}  // namespace qv::ocr
