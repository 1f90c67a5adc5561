#pragma once
// A State built as start-up builds it, for tests: the given registrar, the
// hotkeys from the default settings, the Escape hotkey and the tray menu
// (without its icon). Nothing is registered or installed yet.

#include <memory>

#include "app/gui/hotkeys.h"
#include "app/gui/popups.h"
#include "app/gui/state.h"
#include "app/gui/tray.h"

namespace qv::app::gui::test {

inline std::unique_ptr<State> state_with_menu(std::unique_ptr<platform::HotkeyRegistrar> manager) {
  auto s = make_state();
  s->manager = std::move(manager);
  s->hotkeys = hotkey_list(s->settings.hotkeys);
  s->escape = escape_hotkey();
  auto tray = build_tray_menu(s->hotkeys, s->settings.toolbar.enabled);
  s->tray = std::move(tray.tray);
  s->tray_menu = tray.items;
  s->menu_actions = std::move(tray.actions);
  return s;
}

}  // namespace qv::app::gui::test
