#pragma once
// How fast the popup card animates. The application hands it to each card it
// opens; tests shorten it.

#include <chrono>

namespace qv::popup::gui {

struct CardTimings {
  std::chrono::milliseconds frame_interval{16};  // the pause before an animation frame
};

}  // namespace qv::popup::gui
