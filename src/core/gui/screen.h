#pragma once
// Where the program's windows go: the screen the user is looking at is the
// one under the pointer, and of it only what panels leave free. All in the UI
// library's logical pixels, which a scale factor makes smaller than the
// screen's own.

#include <QRect>
#include <QSize>

namespace qv::ui {

// The available geometry of the screen under the pointer; the primary
// screen's when the pointer is on none.
QRect pointer_screen_area();

// A window of `wanted` size, made smaller where `area` has no room for it,
// whose frame (the window with a title bar of `title_bar` px above it) lies
// centred in `area`. The result's top left is the frame's, as QWidget::move
// takes it; its size is the window's own.
QRect centred_in(const QRect& area, QSize wanted, int title_bar);

}  // namespace qv::ui
