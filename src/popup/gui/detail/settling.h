#pragma once
// How the card's window follows the card's measured size: a changed size is
// handed on at once once the card has settled; before that the card waits up
// to a dozen frames for its size to stop changing. The window then takes the
// measured size at the place the card's placement gives it.

#include <optional>

#include <QPoint>
#include <QSize>

#include "popup/popup.h"

namespace qv::popup::gui {

// What one measurement of `measured` asks for.
struct SettleStep {
  bool hand_on = false;        // the window takes the measured size after this update
  bool another_frame = false;  // the card is measured again on the next frame
};

// Counts the frame on `card` and marks it settled when its time has come.
// `unsure` says the size came from an estimate or a layout one pass behind.
SettleStep settle_step(Popup& card, Size measured, bool unsure);

// The window for the card's measured size, `margin` px larger on each side.
struct WindowPlace {
  QSize size;
  std::optional<QPoint> origin;  // none: the window keeps its place
};

// The frame follows the measured card, so a long answer is not left scrolling
// inside the size that was only estimated at opening. Updates which side of
// its anchor the card is on.
WindowPlace window_place(Popup& card, int margin);

}  // namespace qv::popup::gui
