#pragma once
// Graphical start-up of the tray application.

#include <string>

#include "app/gui/state.h"

namespace qv::app::gui {

// Creates the application, runs the start-up steps inside its event loop and
// returns when the loop ends. `open_settings` opens the settings window at the
// end of start-up. Other arguments are ignored: the UI library is handed only
// `program_name`, so its own options (-display, -platform) are never acted on.
int run(const char* program_name, bool open_settings);

// The start-up line naming the hotkeys of translate, screenshot, meeting and
// quit; an action without a pair in `hotkeys` reads "未设置".
std::string startup_message(const HotkeyList& hotkeys);

}  // namespace qv::app::gui
