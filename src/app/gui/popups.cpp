#include "app/gui/popups.h"

namespace qv::app::gui {

// Placeholders until the card window lands; callers can build against them.

Result<WindowHandle> open_popup(popup::Popup, std::optional<placement::Anchor>) {
  return fail("弹出卡片尚未实现");
}

void close_popup() {}

void show_and_translate(std::string_view, TranslateInput, std::string, bool, std::optional<placement::Anchor>) {}

void set_language(bool, std::string_view) {}

void close_overlays() {}

bool activate_window(const WindowHandle& window) {
  if (!window) return false;
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

bool popup_pinned(const WindowHandle&) { return false; }

void defer_pin() {}

void defer_sync_escape() {}

}  // namespace qv::app::gui
