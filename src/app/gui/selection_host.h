#pragma once
// What the selection watcher reads of the application: the toolbar settings,
// the open card's window, whether masks are open, and the tray's toolbar items.

#include <memory>

#include "app/gui/state.h"
#include "selection/watcher.h"

namespace qv::app::gui {

std::unique_ptr<selection::Host> selection_host(State& state);

}  // namespace qv::app::gui
