#pragma once
// The eight pages of the settings window, in window order. Each keeps
// pointers to its controls and updates them in place at every refresh.

#include "settings_window/detail/ui.h"

namespace qv::settings_window {
class SettingsWindow;
}

namespace qv::settings_window::detail {

Page* general_page(SettingsWindow& window);
Page* translation_page(SettingsWindow& window);
Page* toolbar_page(SettingsWindow& window);
Page* meeting_page(SettingsWindow& window);
Page* hotkeys_page(SettingsWindow& window);
Page* tovix_page(SettingsWindow& window);
Page* ai_page(SettingsWindow& window);
Page* about_page(SettingsWindow& window);

}  // namespace qv::settings_window::detail
