#pragma once
// What the program's floating windows (cards, the recording bar) ask of the
// X11 desktop: to stay off the taskbar, and whether a compositing manager is
// there to blend what they leave transparent. Off X11 both are moot.

class QWidget;

namespace qv::platform {

// Marks the top-level `window` to be left out of taskbars and pagers. Call it
// before the window is first shown: the UI library keeps the mark when it maps
// the window.
void keep_off_taskbar(QWidget& window);

// Whether a compositing manager runs on the display's screen (one owns the
// selection _NET_WM_CM_S<screen>). Without one, transparent pixels of a window
// show as black. True off X11.
bool compositing();

}  // namespace qv::platform
