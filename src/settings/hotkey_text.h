#pragma once
// Hotkey texts: the stored form ("control+alt+KeyD"), its canonical cleaning and
// the short display form ("Ctrl+Alt+D"). The key-code table here is the one the
// X11 registrar and the settings window's key capture share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::settings {

// Modifier bits of a hotkey.
enum Modifier : std::uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,
  kMeta = 1 << 4,
};

// A physical key: its W3C UI Events `code` name and its Linux evdev scan code.
// The X11 keycode of the key is `evdev + 8` (the evdev/xkb keycode offset).
struct KeyCode {
  std::string_view name;
  std::uint16_t evdev;
};

// Every key a hotkey may use, in a fixed order.
std::span<const KeyCode> key_codes();
// The key with exactly this W3C name, or null.
const KeyCode* find_key_code(std::string_view name);
// The key with this evdev scan code, or null.
const KeyCode* key_code_for_evdev(std::uint16_t evdev);

struct HotKey {
  std::uint8_t mods = 0;  // Modifier bits
  const KeyCode* key = nullptr;
  friend bool operator==(const HotKey& a, const HotKey& b) { return a.mods == b.mods && a.key == b.key; }
};

// Parses "mod+mod+Key". Modifier words (any letter case): shift; control, ctrl;
// alt, option; super, cmd, command; meta. The key is a W3C code name (any letter
// case) or a single letter or digit. Exactly one key, last. No trimming.
std::optional<HotKey> parse_hotkey(std::string_view text);

// The canonical stored text: shift, control, alt, super (super also for meta), then the key name.
std::string hotkey_text(const HotKey& hotkey);

// The canonical text of `text` after trimming, or `fallback` when it is no hotkey.
std::string canonical_hotkey(std::string_view text, std::string_view fallback);

// The display text: Ctrl, Alt, Shift, Super and the short key name, joined by "+".
std::string format_hotkey(const HotKey& hotkey);

inline constexpr std::string_view kDefaultTranslateHotkey = "control+alt+KeyD";
inline constexpr std::string_view kDefaultScreenshotHotkey = "control+alt+KeyS";
std::string default_meeting_hotkey();
std::string default_quit_hotkey();

}  // namespace qv::settings
