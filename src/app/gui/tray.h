#pragma once
// The tray icon and its menu: built once at start-up, afterwards only texts,
// check marks, enabled states and the tooltip change.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/gui/state.h"
#include "core/channel.h"
#include "core/error.h"
#include "platform/linux/platform_types.h"

namespace qv::app::gui {

// The id texts of the items the user chose, in the order chosen. Only a user's
// choice lands here; marks set from code do not.
Channel<std::string>& tray_menu_events();

// The item label of a hotkey action, with four spaces and the display text of
// the first hotkey of `action` in `hotkeys` when there is one.
std::string menu_label(Action action, const HotkeyList& hotkeys);

struct BuiltTray {
  std::unique_ptr<Tray> tray;
  TrayMenu items;
  std::vector<std::pair<std::string, Action>> actions;  // (item id, action), top to bottom
};

// The menu alone; `tray->icon` stays empty.
BuiltTray build_tray_menu(const HotkeyList& hotkeys, bool toolbar_enabled);

// The menu and the tray icon with the built-in image and the tooltip "QuorVane".
// Fails when the desktop offers no system tray.
Result<BuiltTray> build_tray(const HotkeyList& hotkeys, bool toolbar_enabled);

// Relabels the four hotkey items from state.hotkeys.
void refresh_tray(State& state);

// The meeting controller's report: relabels the meeting item when `recording`
// changed and sets the tooltip.
void set_meeting_tray(bool recording, std::optional<std::string> label);

// Updates the two toolbar check items from the settings and the last
// application the selection watcher saw (never one on Linux).
void refresh_toolbar_menu();
// The same with the last application given.
void refresh_toolbar_menu(const std::optional<platform::AppInfo>& last_app);

// The built-in 64 × 64 RGBA PNG of the icon.
std::span<const unsigned char> tray_icon_png();

}  // namespace qv::app::gui
