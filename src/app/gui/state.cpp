/*
 * Keeps the single State in a function-local pointer that install_state fills or empties; state()
 * aborts while it is empty, so work that may run late asks state_installed() first.
 */
#include "app/gui/state.h"

#include <cstdio>
#include <cstdlib>

#include <QMenu>
#include <QSystemTrayIcon>

#include "core/log.h"
#include "explain/gui/explain.h"

namespace qv::app::gui {
namespace {

std::unique_ptr<State>& global() {
  static std::unique_ptr<State> s;
  return s;
}

}  // namespace

// Defined here, where QMenu and QSystemTrayIcon are complete types.
Tray::Tray() = default;
Tray::~Tray() = default;

State::State() = default;
State::~State() = default;

State& state() {
  if (!global()) {
    log_line("State used before start-up installed it");
    std::abort();
  }
  return *global();
}

bool state_installed() { return global() != nullptr; }

void install_state(std::unique_ptr<State> s) { global() = std::move(s); }

settings::HotKey escape_hotkey() { return {0, settings::find_key_code("Escape")}; }

}  // namespace qv::app::gui
