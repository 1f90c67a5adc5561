#pragma once
// The application as the settings window sees it: its settings, hotkeys,
// tray, toolbar and the other windows, all on the installed State.

#include <string_view>

#include "settings_window/host.h"

namespace qv::app::gui {

class SettingsHost : public settings_window::Host {
 public:
  settings::Settings& settings() override;
  QPointer<QWidget>& window_slot() override;
  void close_transients() override;
  std::vector<std::pair<settings::HotKey, settings_window::HotkeyAction>> hotkeys() override;
  void begin_hotkey_capture() override;
  void ensure_registered() override;
  std::optional<std::string> assign_hotkey(settings_window::HotkeyAction action,
                                           const settings::HotKey& hotkey) override;
  std::optional<std::string> restore_default_hotkeys() override;
  void set_language(bool primary, std::string_view code) override;
  void hide_toolbar() override;
  void sync_toolbar() override;
  void refresh_toolbar_menu() override;
  std::optional<platform::AppInfo> last_app() override;
  void open_meetings() override;
  void clean_up_meetings_now() override;
  void sync_models_now() override;
  void hand_over_token(const std::string& token) override;
};

// Sets the primary (or secondary) translation language and saves; a code
// already held by the other slot swaps the two. Unknown codes change nothing.
void set_language(bool primary, std::string_view code);

// The host the application's own callers open the settings window with.
SettingsHost& settings_host();

// Opens (or raises) the settings window.
void open_settings();

}  // namespace qv::app::gui
