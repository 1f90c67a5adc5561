#pragma once
// Reading the text selected in the focused application, for the
// translate-selection hotkey.

#include <chrono>
#include <optional>
#include <string>

#include "core/error.h"
#include "settings/hotkey_text.h"

namespace qv::platform {

struct SelectedTextOptions {
  // The hotkey that asked for the read. Its key grab holds while its key is
  // down and would take the copy keys for itself, so they wait until the
  // chord's keys are up, `release_wait` at most.
  std::optional<settings::HotKey> chord;
  std::chrono::milliseconds release_wait{1000};
  // How long the application has to copy after the copy keys.
  std::chrono::milliseconds copy_wait{600};
  // A clipboard owner silent this long (for an answer, or a piece of a large
  // one) is given up on; the clipboard's whole save, and the read of the copy,
  // each end after `transfer_budget`.
  std::chrono::milliseconds answer_wait{5000};
  std::chrono::milliseconds transfer_budget{15000};
};

// One blocking call, for a background thread. Copies the selection through the
// clipboard: saves every format the clipboard offers, waits for the chord to be
// let go, lets go of the modifier keys the user still holds, sends the copy
// keys, reads the new text and puts the old contents back (an empty clipboard
// stays without owner). When the
// application copied nothing within the copy wait the result is the empty
// text, never the old clipboard.
//
// Terminals take control+C as an interrupt, so for them no key is sent: the
// text comes from the PRIMARY selection, which X11 terminals set on every
// selection, and only while the terminal itself owns it.
Result<std::string> read_selected_text(const SelectedTextOptions& options = {});

// At quit: while the reader still serves a clipboard it put back, hands it to
// the running clipboard manager, if any, so that it outlives the program.
// True when the manager took it within `wait`.
bool hand_clipboard_to_manager(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

}  // namespace qv::platform
