#pragma once
// What the settings window needs of the application that opens it. The
// application implements it over its own state, so this module never reaches
// into the application's globals; tests hand in the same implementation over
// a test state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/linux/platform_types.h"
#include "settings/settings.h"

namespace qv::settings_window {

// The actions that have a hotkey row; their numbers name the row's widgets.
enum class HotkeyAction : std::uint8_t { Translate = 0, Screenshot = 1, Quit = 3, Meeting = 8 };

class Host {
 public:
  virtual ~Host() = default;

  // The settings the application holds; a page saves them after each change.
  virtual settings::Settings& settings() = 0;
  // The slot that keeps the open settings window.
  virtual QPointer<QWidget>& window_slot() = 0;
  // Closes the card and the screenshot masks and hides the toolbar.
  virtual void close_transients() = 0;

  // The registered hotkeys with their action, in registration order.
  virtual std::vector<std::pair<settings::HotKey, HotkeyAction>> hotkeys() = 0;
  virtual void begin_hotkey_capture() = 0;
  virtual void ensure_registered() = 0;
  // Each returns the text for the user on failure.
  virtual std::optional<std::string> assign_hotkey(HotkeyAction action, const settings::HotKey& hotkey) = 0;
  virtual std::optional<std::string> restore_default_hotkeys() = 0;

  virtual void set_language(bool primary, std::string_view code) = 0;

  virtual void hide_toolbar() = 0;
  // Applies the toolbar switch to the selection watcher and the tray.
  virtual void sync_toolbar() = 0;
  virtual void refresh_toolbar_menu() = 0;
  virtual std::optional<platform::AppInfo> last_app() = 0;

  // Opens (or raises) the meetings window.
  virtual void open_meetings() = 0;
  // Runs the meeting clean-up now, whenever it last ran.
  virtual void clean_up_meetings_now() = 0;

  // Starts a model-configuration sync with the saved token.
  virtual void sync_models_now() = 0;
  // Hands an edited token to the model configuration.
  virtual void hand_over_token(const std::string& token) = 0;
};

}  // namespace qv::settings_window
