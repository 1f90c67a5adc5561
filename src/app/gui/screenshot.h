#pragma once
// The screenshot action: one mask window over every display; a chosen region
// closes them all and goes on to the capture hand-off, whose result opens the
// card titled "截图翻译" beside the region.

#include <chrono>
#include <vector>

#include <QRect>

#include "overlay/capture.h"

namespace qv::app::gui {

// The displays' bounds as the UI library lists them, in its order.
std::vector<QRect> display_bounds();

// Closes the card and the toolbar, then opens a mask over each display (the
// list is given so tests can have more displays than their platform shows) and
// re-checks Escape. Does nothing while masks are open. A chosen region is
// captured `capture_delay` after the masks closed.
void open_screenshot_masks(const std::vector<QRect>& displays,
                           std::chrono::milliseconds capture_delay = overlay::kCaptureDelay);

}  // namespace qv::app::gui
