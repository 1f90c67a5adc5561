#pragma once
// Window shapes for a desktop without a compositing manager, where a window's
// transparent pixels show as black: the window is cut to what it draws.

#include <QRect>
#include <QRegion>

namespace qv::ui {

// `rect` with its corners rounded off at `radius`, as a window mask.
QRegion rounded_region(const QRect& rect, int radius);

}  // namespace qv::ui
