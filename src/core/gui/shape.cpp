/*
 * Builds a mask from two crossing bars and four corner circles.
 */
#include "core/gui/shape.h"

#include <algorithm>

namespace qv::ui {

QRegion rounded_region(const QRect& rect, int radius) {
  // A 100x20 rectangle with radius 15 gets 10, half its shorter side.
  const int r = std::clamp(radius, 0, std::min(rect.width(), rect.height()) / 2);
  if (r == 0) return QRegion(rect);
  const int d = 2 * r;
  QRegion region(rect.adjusted(r, 0, -r, 0));
  region += rect.adjusted(0, r, 0, -r);
  // QRect::right() is the last pixel inside, hence the + 1.
  for (const QPoint corner :
       {rect.topLeft(), QPoint(rect.right() - d + 1, rect.top()), QPoint(rect.left(), rect.bottom() - d + 1),
        QPoint(rect.right() - d + 1, rect.bottom() - d + 1)})
    region += QRegion(QRect(corner, QSize(d, d)), QRegion::Ellipse);
  return region;
}

}  // namespace qv::ui
