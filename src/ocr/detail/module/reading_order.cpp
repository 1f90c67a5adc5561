/*
 * Orders boxes top to bottom by line and left to right within a line, returning indices into the
 * input instead of moving the boxes. Boxes are first sorted by vertical centre, then one pass cuts
 * that sequence into lines.
 */
#include "ocr/detail/module/reading_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv::ocr {
namespace {

struct Span {
  float left, top, bottom;
  float centre() const { return (top + bottom) / 2; }
  float height() const { return bottom - top; }
};

Span span_of(const Quad& q) {
  Span s{q[0].x, q[0].y, q[0].y};
  for (const Point& p : q) {
    s.left = std::fmin(s.left, p.x);
    s.top = std::fmin(s.top, p.y);
    s.bottom = std::fmax(s.bottom, p.y);
  }
  return s;
}

}  // namespace

std::vector<std::size_t> reading_order(const std::vector<Quad>& boxes) {
  std::vector<Span> spans;
  spans.reserve(boxes.size());
  for (const Quad& q : boxes) spans.push_back(span_of(q));

  std::vector<std::size_t> order(boxes.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable, so boxes with equal centres keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return spans[a].centre() < spans[b].centre(); });

  // Group into lines, each anchored at its first (highest) box, then order each line by x.
  std::vector<std::size_t> out;
  out.reserve(order.size());
  std::size_t line_start = 0;
  // Closes the line [line_start, end). Sorting by x waits until then because the anchor is read
  // from order[line_start].
  auto flush = [&](std::size_t end) {
    std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(line_start),
                     order.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::size_t a, std::size_t b) { return spans[a].left < spans[b].left; });
    out.insert(out.end(), order.begin() + static_cast<std::ptrdiff_t>(line_start),
               order.begin() + static_cast<std::ptrdiff_t>(end));
    line_start = end;
  };
  for (std::size_t i = 1; i < order.size(); ++i) {
    const Span& anchor = spans[order[line_start]];
    const Span& s = spans[order[i]];
    // Half the smaller height: an anchor spanning 10 to 30 and a box spanning 14 to 44 have
    // centres 20 and 29, and 9 is under 10, so they share a line.
    const float tolerance = std::fmin(anchor.height(), s.height()) / 2;
    if (std::fabs(s.centre() - anchor.centre()) >= tolerance) flush(i);
  }
  // The loop closes a line only when the next begins, so the last is still open.
  if (line_start < order.size()) flush(order.size());
  return out;
}

}  // namespace qv::ocr
