#pragma once
// The open card reached through its window handle, for the units that look at
// the card without opening or closing it.

#include <QPointer>
#include <QWidget>

namespace qv::popup::gui {
class CardView;
}

namespace qv::app::gui {

// A window handle: empty once the window is gone.
using WindowHandle = QPointer<QWidget>;

// The card view behind `window`; null when the window is gone or no card.
popup::gui::CardView* card_view(const WindowHandle& window);

// The card's pinned flag read through its window handle; a handle that is
// not a live card reads as not pinned.
bool popup_pinned(const WindowHandle& window);

}  // namespace qv::app::gui
