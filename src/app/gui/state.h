#pragma once
// The graphical application's main global. Only the UI thread touches it, so it
// needs no lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/linux/hotkey_registrar.h"
#include "popup/gui/card_timings.h"
#include "settings/settings.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace qv::explain {
class Controller;
}

namespace qv::app::gui {

// What a hotkey or a tray item starts.
enum class Action : std::uint8_t {
  TranslateSelection = 0,
  Screenshot = 1,
  Escape = 2,
  Quit = 3,
  OpenSettings = 4,
  ToggleToolbar = 5,
  DisableInCurrentApp = 6,
  CheckUpdates = 7,
  ToggleMeeting = 8,
  OpenMeetings = 9,
};

using HotkeyList = std::vector<std::pair<settings::HotKey, Action>>;

// The tray items that change after start-up. The menu owns them.
struct TrayMenu {
  QAction* translate_item = nullptr;
  QAction* screenshot_item = nullptr;
  QAction* meeting_item = nullptr;
  QAction* toolbar_item = nullptr;
  QAction* disable_item = nullptr;
  QAction* quit_item = nullptr;
};

// The tray icon with the menu it shows.
struct Tray {
  Tray();
  ~Tray();
  std::unique_ptr<QMenu> menu;
  std::unique_ptr<QSystemTrayIcon> icon;
};

struct State {
  // Without an explanation controller: make_state (popups.h) builds one on it.
  State();
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  std::unique_ptr<platform::HotkeyRegistrar> manager;
  // The assignable hotkeys, in the order translate (0), screenshot (1), meeting (8), quit (3).
  HotkeyList hotkeys;
  std::vector<QPointer<QWidget>> overlays;  // open screenshot masks
  std::vector<std::pair<std::string, Action>> menu_actions;
  std::optional<TrayMenu> tray_menu;
  std::unique_ptr<Tray> tray;
  settings::Settings settings;  // every change is followed by Settings::save
  QPointer<QWidget> popup;
  popup::gui::CardTimings card_timings;  // of every card opened
  QPointer<QWidget> settings_window;
  QPointer<QWidget> update_window;
  settings::HotKey escape;
  bool hotkeys_suspended = false;
  bool escape_registered = false;
  bool meeting_recording = false;
  // Declared last, so it goes first, while the card and settings it reads still exist.
  std::unique_ptr<explain::Controller> explainer;
};

// The installed State. Asking before start-up installed it is a programming error.
State& state();
bool state_installed();
// Installs `s` as the global, replacing any earlier one.
void install_state(std::unique_ptr<State> s);

// The bare Escape key.
settings::HotKey escape_hotkey();

}  // namespace qv::app::gui
