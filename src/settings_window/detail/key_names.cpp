/*
 * Turns X11 key codes into the key names of hotkey texts by looking up their evdev code in the
 * settings, and tells modifier keys by their Qt key.
 */
#include "settings_window/detail/key_names.h"

#include <Qt>

#include "settings/hotkey_text.h"

namespace qv::settings_window::detail {

std::string physical_key(std::uint32_t native_scan_code) {
  // X11 key codes are evdev scan codes plus 8.
  if (native_scan_code < 8 || native_scan_code > 0xFFFF + 8) return {};
  // Key code 10 is looked up as 2. The range check above keeps the subtraction from wrapping and
  // the result within 16 bits.
  const settings::KeyCode* key =
      settings::key_code_for_evdev(static_cast<std::uint16_t>(native_scan_code - 8));
  if (!key || key->name == "CapsLock") return {};
  return std::string(key->name);
}

bool is_modifier_key(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_Mode_switch:
      return true;
    default:
      return false;
  }
}

}  // namespace qv::settings_window::detail
