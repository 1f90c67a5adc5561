#pragma once
// Opening and closing the recording bar and the meetings window. At most one
// of each exists; the handles live here, and both windows read and act through
// the host that start-up installs.

#include <array>
#include <optional>
#include <string>

#include <QPointer>
#include <QRect>
#include <QSize>

#include "meeting/gui/host.h"

class QWidget;

namespace qv::meeting {

namespace window {
class MeetingsWindow;
}

// Installs the host both windows use; null uninstalls it (tests).
void install_host(ViewHost* host);

namespace bar {
inline constexpr QSize kRecordingSize{400, 88};
inline constexpr QSize kToastSize{364, 64};
// Where the bar opens: centred on the screen's available `area`, 27 px from its top.
QPoint origin(QSize size, const QRect& area);

// Opens the bar unless it is open: recording size when a recorder runs, toast
// size otherwise. Frameless, on top, shown without taking the focus.
void open();
// Forgets the bar, saves a position the user moved it to, and removes the
// window 130 ms later.
void close();
// The open bar window, if any.
QWidget* current();
// The position the user dragged the open bar to, if they did.
std::optional<std::array<double, 2>>& moved_position();
}  // namespace bar

namespace window {
// Shows the meetings window, raised and focused, with `id` selected when given.
void open(std::optional<std::string> id);
// The open meetings window, if any.
MeetingsWindow* current();
}  // namespace window

}  // namespace qv::meeting
