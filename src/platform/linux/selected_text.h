#pragma once
// Reading the text selected in the focused application, for the
// translate-selection hotkey.

#include <chrono>
#include <string>

#include "core/error.h"

namespace qv::platform {

// One blocking call, for a background thread. Copies the selection through the
// clipboard: saves every format the clipboard offers, lets go of the modifier
// keys the user still holds, sends the copy keys, reads the new text and puts the
// old contents back. When the application copied nothing within `copy_wait` the
// result is the empty text, never the old clipboard.
//
// Terminals take control+C as an interrupt, so for them no key is sent: the
// text comes from the PRIMARY selection, which X11 terminals set on every
// selection, and only while the terminal itself owns it.
Result<std::string> read_selected_text(std::chrono::milliseconds copy_wait = std::chrono::milliseconds(600));

}  // namespace qv::platform
