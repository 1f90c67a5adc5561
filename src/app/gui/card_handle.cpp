/*
 * Reaches the card behind a window handle by a checked Qt cast, whose null result popup_pinned
 * reads as unpinned.
 */
#include "app/gui/card_handle.h"

#include "popup/gui/card_view.h"

namespace qv::app::gui {

popup::gui::CardView* card_view(const WindowHandle& window) {
  return qobject_cast<popup::gui::CardView*>(window.data());
}

bool popup_pinned(const WindowHandle& window) {
  const popup::gui::CardView* view = card_view(window);
  return view && view->card().pinned;
}

}  // namespace qv::app::gui
