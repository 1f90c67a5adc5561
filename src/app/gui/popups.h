#pragma once
// The one popup card's window, the translation road that fills it, and the
// small window steps other windows share. Everything here runs on the UI
// thread and works on the application's State.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <QPointer>
#include <QWidget>

#include "core/error.h"
#include "placement/card_frame.h"
#include "popup/popup.h"

namespace qv::explain {
class Host;
}

namespace qv::app::gui {

struct State;

// A window handle: empty once the window is gone.
using WindowHandle = QPointer<QWidget>;

// Closes the open card (cancelling its explanation), sizes and places `card` beside `anchor` (or the
// made-up anchor when none is known) and opens its window. On success the
// handle is also kept in State.popup; on failure no card is open.
Result<WindowHandle> open_popup(popup::Popup card, std::optional<placement::Anchor> anchor);

// Cancels the running explanation, forgets the card and removes its window
// 130 ms later; then re-checks Escape. Harmless when no card is open.
void close_popup_and_cancel_explanation();

// The explanation controller's view of `state`: its settings and the one card.
std::unique_ptr<explain::Host> explain_host(State& state);

// What a translation card is opened with: the text to translate, or a
// failure to show at once.
using TranslateInput = std::variant<std::string, popup::Failure>;

// Opens a translation card and translates in the background; the result goes
// into the card when it is still the open one, else it is dropped. Prints one
// line on standard error per card.
void show_and_translate(std::string_view title, TranslateInput input, std::string note,
                        bool replace_available, std::optional<placement::Anchor> anchor);

// Sets the primary (or secondary) translation language and saves; a code
// already held by the other slot swaps the two. Unknown codes change nothing.
void set_language(bool primary, std::string_view code);

// Removes every screenshot mask window at once and re-checks Escape.
void close_overlays();

// Updates and activates an existing window (front and focus). False when the
// window is gone; the caller then opens a new one.
bool activate_window(const WindowHandle& window);

// The card's pinned flag read through its window handle; a handle that is
// not a live card reads as not pinned.
bool popup_pinned(const WindowHandle& window);

// After the current update: pins the open card (when not pinned yet),
// redraws it and schedules the Escape check. A card already gone is ignored.
void defer_pin();

// After the current update: registers or releases Escape to match what is open.
void defer_sync_escape();

}  // namespace qv::app::gui
