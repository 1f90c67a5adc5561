#pragma once
// Key presses as the hotkey texts name them: by physical key, so Shift+1 is
// "Digit1" whatever character the layout puts on it.

#include <cstdint>
#include <string>

namespace qv::settings_window::detail {

// The hotkey key name of an X11 key code (the native scan code of a Qt key
// event): "KeyK", "Digit1", "Escape"… Empty for keys no hotkey can use.
std::string physical_key(std::uint32_t native_scan_code);

// Whether a Qt key is a modifier alone (Ctrl, Shift, Alt, Super, Caps Lock…).
bool is_modifier_key(int qt_key);

}  // namespace qv::settings_window::detail
