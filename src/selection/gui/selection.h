#pragma once
// The process's one selection watcher, on the UI thread. Start-up installs it
// with the application's host; the event pump, card opening, the toolbar
// actions, the tray and the settings window reach it through these functions,
// which do nothing (or return nothing) while it is not installed.

#include <memory>
#include <optional>

#include "selection/watcher.h"

namespace qv::selection {

// The Linux platform: the mouse monitor that never delivers, the empty press
// probe, the release check that finds nothing, the cursor at (0, 0) and no
// toolbar window. Background steps run on the UI library's executor.
Platform linux_platform();

// Installs the watcher over `host`, replacing any earlier one.
void init(std::unique_ptr<Host> host, Platform platform = linux_platform());
// Removes the watcher (tests).
void reset();
// The installed watcher, or null.
Watcher* watcher();

void pump();
// False while pump() can have nothing to do until an event wakes it.
bool needs_ticks();
void show(const platform::Selection& selection, const placement::Anchor& anchor);
void hide();
void sync_enabled();
// A copy of the last seen application; nothing when none was seen (always on
// Linux) or when no watcher is installed.
std::optional<platform::AppInfo> last_app();

}  // namespace qv::selection
