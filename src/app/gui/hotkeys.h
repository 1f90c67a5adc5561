#pragma once
// The four assignable global hotkeys and the Escape hotkey: registering them,
// reassigning with roll-back, suspending them during key capture.

#include <optional>
#include <string>
#include <string_view>

#include "app/gui/state.h"
#include "core/error.h"

namespace qv::app::gui {

// The hotkey of `text` (not trimmed), else that of `fallback`, which must parse.
settings::HotKey parse_hotkey(std::string_view text, std::string_view fallback);

// The start-up list: translate (0), screenshot (1), meeting (8), quit (3), each
// from its settings text with its default as the fallback.
HotkeyList hotkey_list(const settings::Hotkeys& texts);

// The shown form ("Ctrl+Alt+D") of the hotkey `action` has in `hotkeys`, if any.
std::optional<std::string> hotkey_text(const HotkeyList& hotkeys, Action action);

// Gives an assignable action (0, 1, 3, 8) a new hotkey. On every outcome the
// hotkeys are registered again before it returns; the error is a text for the user.
Result<void> assign_hotkey(Action action, const settings::HotKey& hotkey);

// Gives all four actions their default hotkeys.
Result<void> restore_default_hotkeys();

// Unregisters the four hotkeys while the settings window records a key
// combination. Escape is left alone.
void begin_hotkey_capture();

// Registers the four hotkeys again after a suspension; failures are printed.
void ensure_registered(State& state);

// Registers the whole (unregistered) list; at the first failure unregisters
// what it registered and fails with the registrar's text.
Result<void> reregister_all(State& state);

// Registers Escape while an unpinned card or a mask is open, releases it otherwise.
void sync_escape();

}  // namespace qv::app::gui
