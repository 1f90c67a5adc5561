#pragma once
// The UI side of meeting recording that start-up, the actions and the tray
// call: the one meeting controller of the program, moved forward every 200 ms
// by a timer on the UI thread, and the host through which the recording bar
// and the meetings window read and act on it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "meeting/controller.h"
#include "meeting/gui/windows.h"
#include "settings/settings.h"

namespace qv::meeting {

// What meeting recording needs of the application; start-up hands it in.
struct AppLink {
  std::function<settings::Settings&()> settings;
  std::function<void()> save_settings;
  std::function<void(bool recording, std::optional<std::string> label)> set_tray;
  std::function<void()> close_popup;
  // The display text of the registered meeting hotkey.
  std::function<std::optional<std::string>()> meeting_hotkey;
  std::function<void()> open_settings;
};

// Installs the controller and starts its watcher; the first tick comes 200 ms later.
void init(AppLink app, Services services = {});
// Stops the watcher and drops the controller, stopping and joining its uploads.
void reset();
bool installed();
// The installed controller; asking before init is a programming error.
Meetings& meetings();

// Starts a recording, or asks the running one to stop.
void toggle();

// For a program about to exit (a logout's SIGTERM): finishes a running
// recording as Stop does, waiting for it at most `limit`, and leaves its
// storing to the next start.
void finish_before_exit(std::chrono::milliseconds limit);

}  // namespace qv::meeting
