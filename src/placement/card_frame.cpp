#include "placement/card_frame.h"

#include <cmath>

namespace qv::placement {

CardFrame card_frame(const Anchor& anchor, const Area& area, Prefer prefer, double width, double height) {
  const double room_below = (area.y + area.height - kScreenMargin) - (anchor.bottom + kAnchorGap);
  const double room_above = (anchor.top - kAnchorGap) - (area.y + kScreenMargin);
  // Comparisons with NaN are false, so a NaN height fits nowhere.
  const bool below_fits = room_below >= height;
  const bool above_fits = room_above >= height;

  bool above;
  if (prefer == Prefer::Below && below_fits) {
    above = false;
  } else if (prefer == Prefer::Above && above_fits) {
    above = true;
  } else if (below_fits) {
    above = false;
  } else if (above_fits) {
    above = true;
  } else {
    above = room_below < room_above;
  }

  const double room = above ? room_above : room_below;
  // fmin takes the room for a NaN height; a NaN room leaves the minimum height.
  double fitted = std::fmin(height, room);
  fitted = std::isnan(fitted) ? kMinHeight : std::fmax(fitted, kMinHeight);

  double x = anchor.x - width / 2;
  double y = above ? anchor.top - kAnchorGap - fitted : anchor.bottom + kAnchorGap;

  // The upper limit never drops below the lower one: an oversized card sticks
  // to the left or top margin.
  const double x_lo = area.x + kScreenMargin;
  const double x_hi = std::fmax(x_lo, area.x + area.width - width - kScreenMargin);
  const double y_lo = area.y + kScreenMargin;
  const double y_hi = std::fmax(y_lo, area.y + area.height - fitted - kScreenMargin);
  x = std::fmin(std::fmax(x, x_lo), x_hi);
  y = std::fmin(std::fmax(y, y_lo), y_hi);

  return CardFrame{{x, y}, fitted, above};
}

}  // namespace qv::placement
