#pragma once
// Graphical start-up of the tray application.

namespace qv::app::gui {

// Creates the application, runs the start-up steps and the event loop; returns
// when the loop ends. `open_settings` opens the settings window at the end of start-up.
int run(int argc, char** argv, bool open_settings);

}  // namespace qv::app::gui
