#pragma once
// The UI side of meeting recording that start-up, the actions and the tray
// call. Not built yet: each call does nothing.

#include <optional>
#include <string>

namespace qv::meeting {

// Installs the meeting controller and starts its watcher on the UI thread.
void init();
// Starts a recording, or asks the running one to stop.
void toggle();

namespace window {
// Opens (or activates) the meetings window, optionally at one meeting.
void open(std::optional<std::string> meeting);
}  // namespace window

}  // namespace qv::meeting
