#pragma once
// The small window steps the application's windows share: closing the card
// and the screenshot masks, bringing a window to the front, and the steps
// deferred until the current update has returned. All run on the UI thread
// and work on the application's State.

#include "app/gui/card_handle.h"

namespace qv::app::gui {

// Cancels the running explanation, forgets the card and removes its window
// 130 ms later; then re-checks Escape. Harmless when no card is open.
void close_popup_and_cancel_explanation();

// Removes every screenshot mask window at once and re-checks Escape.
void close_overlays();

// Updates and activates an existing window (front and focus). False when the
// window is gone; the caller then opens a new one.
bool activate_window(const WindowHandle& window);

// After the current update: pins the open card (when not pinned yet),
// redraws it and schedules the Escape check. A card already gone is ignored.
void defer_pin();

// After the current update: registers or releases Escape to match what is open.
void defer_sync_escape();

}  // namespace qv::app::gui
