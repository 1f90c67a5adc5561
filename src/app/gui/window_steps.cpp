/*
 * Closes, raises and updates windows through guarded pointers held in the State, which turn null
 * when a window is destroyed. Closing clears the State's pointers first and ends with sync_escape,
 * so that check no longer finds the closed windows there.
 */
#include "app/gui/window_steps.h"

#include <QApplication>
#include <QTimer>

#include <utility>

#include "app/gui/hotkeys.h"
#include "app/gui/state.h"
#include "explain/gui/explain.h"
#include "popup/gui/card_view.h"

namespace qv::app::gui {
namespace {

constexpr int kRemoveDelayMs = 130;

}  // namespace

void close_popup_and_cancel_explanation() {
  state().explainer->cancel();
  WindowHandle old = std::exchange(state().popup, nullptr);
  if (old) {
    // The lambda holds a guarded pointer, so a window destroyed within the 130 ms is skipped.
    QTimer::singleShot(kRemoveDelayMs, qApp, [old] {
      if (old) old->deleteLater();
    });
  }
  sync_escape();
}

void close_overlays() {
  const auto masks = std::exchange(state().overlays, {});
  for (const auto& mask : masks) {
    if (!mask) continue;
    // Hidden at once; deleted once the event that chose a region has returned.
    mask->hide();
    mask->deleteLater();
  }
  sync_escape();
}

bool activate_window(const WindowHandle& window) {
  if (!window) return false;
  // Clears only the minimized bit; a maximized window stays maximized.
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

void defer_pin() {
  QTimer::singleShot(0, qApp, [] {
    // The State may be gone when the timer fires, and state() would then abort.
    if (!state_installed()) return;
    popup::gui::CardView* view = card_view(state().popup);
    if (!view) return;
    view->card().pinned = true;
    view->notify();
    defer_sync_escape();
  });
}

void defer_sync_escape() {
  QTimer::singleShot(0, qApp, [] {
    if (state_installed()) sync_escape();
  });
}

}  // namespace qv::app::gui
