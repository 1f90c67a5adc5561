#pragma once
// A hotkey in the X server's terms: its modifier mask and its key code.

#include <cstdint>

#include "settings/hotkey_text.h"

namespace qv::platform {

// The X modifier mask of hotkey modifier bits. Meta counts as super, since
// both sit on the same X modifier (Mod4).
std::uint16_t x_modifier_mask(std::uint8_t mods);

// The X key code of the hotkey's physical key; 0 without a key.
std::uint8_t x_keycode(const settings::HotKey& hotkey);

}  // namespace qv::platform
