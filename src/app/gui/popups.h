#pragma once
// The one popup card's window and the translation road that fills it.
// Everything here runs on the UI thread and works on the application's State.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/gui/card_handle.h"
#include "app/gui/window_steps.h"
#include "core/error.h"
#include "placement/card_frame.h"
#include "popup/popup.h"

namespace qv::explain {
class Host;
}

namespace qv::app::gui {

struct State;

// Closes the open card (cancelling its explanation), sizes and places `card` beside `anchor` (or the
// made-up anchor when none is known) and opens its window. On success the
// handle is also kept in State.popup; on failure no card is open.
Result<WindowHandle> open_popup(popup::Popup card, std::optional<placement::Anchor> anchor);

// The explanation controller's view of `state`: its settings and the one card.
std::unique_ptr<explain::Host> explain_host(State& state);

// A new State with its explanation controller, which opens its cards here.
std::unique_ptr<State> make_state();

// What a translation card is opened with: the text to translate, or a
// failure to show at once.
using TranslateInput = std::variant<std::string, popup::Failure>;

// Opens a translation card and translates in the background; the result goes
// into the card when it is still the open one, else it is dropped. Prints one
// line on standard error per card.
void show_and_translate(std::string_view title, TranslateInput input, std::string note,
                        bool replace_available, std::optional<placement::Anchor> anchor);

}  // namespace qv::app::gui
