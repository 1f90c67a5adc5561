#pragma once
// The settings window. Not built yet: opening it does nothing.

namespace qv::settings_window {

// Closes the card, masks and toolbar, then opens (or activates) the settings window.
void open();

}  // namespace qv::settings_window
