#pragma once
// The event pump: it turns hotkey presses and tray choices into actions and
// performs them, in order, on the UI thread. It steps at most every 30 ms, and
// only when an event arrived or the selection watcher needs the next tick.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/gui/state.h"
#include "core/error.h"
#include "platform/linux/hotkey_registrar.h"

class QObject;

namespace qv::app::gui {

// The actions of one step: hotkey events first (releases skipped, Escape even
// while suspended), then tray choices, each in arrival order.
std::vector<Action> collect_actions(const State& state,
                                    const std::vector<platform::HotkeyEvent>& hotkey_events,
                                    const std::vector<std::string>& menu_ids);

// Drains both channels and runs the actions. False when there is no application
// (or no State) any more.
bool pump_step();

// Runs pump_step one `period` after the start, then whenever the hotkey or
// tray channel receives (at least `period` after the previous step), for as
// long as `app` lives. The State's registrar must be installed already.
void start_pump(QObject* app, std::chrono::milliseconds period = std::chrono::milliseconds(30));

// Performs one action.
void run_action(Action action);

// The failure text of an empty selection, naming the translate hotkey.
std::string empty_selection_message(const HotkeyList& hotkeys);

// Reads the selected text; blocking, called off the UI thread.
using SelectionReader = std::function<Result<std::string>()>;

// Action 0: after `wait`, reads the selection in the background and hands the
// trimmed text, or the empty-selection failure, to a translation card.
void translate_selection(SelectionReader reader,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(150));

}  // namespace qv::app::gui
