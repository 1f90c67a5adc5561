#include "platform/linux/detail/x_keys.h"

#include <xcb/xcb.h>

namespace qv::platform {

std::uint16_t x_modifier_mask(std::uint8_t mods) {
  std::uint16_t m = 0;
  if (mods & settings::kShift) m |= XCB_MOD_MASK_SHIFT;
  if (mods & settings::kControl) m |= XCB_MOD_MASK_CONTROL;
  if (mods & settings::kAlt) m |= XCB_MOD_MASK_1;
  if (mods & (settings::kSuper | settings::kMeta)) m |= XCB_MOD_MASK_4;
  return m;
}

std::uint8_t x_keycode(const settings::HotKey& hotkey) {
  // Linux evdev scan codes sit 8 below X keycodes under every evdev-based keymap.
  constexpr int kEvdevOffset = 8;
  return hotkey.key ? static_cast<std::uint8_t>(hotkey.key->evdev + kEvdevOffset) : 0;
}

}  // namespace qv::platform
