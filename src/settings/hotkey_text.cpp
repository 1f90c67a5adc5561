/*
 * Converts hotkeys between text and a modifier mask plus a pointer into one static key table.
 * Parsing splits the text at plus signs, maps the leading words to bits and looks the last one up
 * as a key; the two writers test the bits in their own fixed orders. canonical_hotkey chains
 * parsing and writing, so different spellings of a hotkey end as one stored text. Hotkeys compare
 * their keys by address, so key pointers should come from this table's lookups.
 */
#include "settings/hotkey_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.h"

namespace qv::settings {
namespace {

// W3C code names with their evdev scan codes (linux/input-event-codes.h).
constexpr KeyCode kKeys[] = {
    {"KeyA", 30},
    {"KeyB", 48},
    {"KeyC", 46},
    {"KeyD", 32},
    {"KeyE", 18},
    {"KeyF", 33},
    {"KeyG", 34},
    {"KeyH", 35},
    {"KeyI", 23},
    {"KeyJ", 36},
    {"KeyK", 37},
    {"KeyL", 38},
    {"KeyM", 50},
    {"KeyN", 49},
    {"KeyO", 24},
    {"KeyP", 25},
    {"KeyQ", 16},
    {"KeyR", 19},
    {"KeyS", 31},
    {"KeyT", 20},
    {"KeyU", 22},
    {"KeyV", 47},
    {"KeyW", 17},
    {"KeyX", 45},
    {"KeyY", 21},
    {"KeyZ", 44},
    {"Digit0", 11},
    {"Digit1", 2},
    {"Digit2", 3},
    {"Digit3", 4},
    {"Digit4", 5},
    {"Digit5", 6},
    {"Digit6", 7},
    {"Digit7", 8},
    {"Digit8", 9},
    {"Digit9", 10},
    {"F1", 59},
    {"F2", 60},
    {"F3", 61},
    {"F4", 62},
    {"F5", 63},
    {"F6", 64},
    {"F7", 65},
    {"F8", 66},
    {"F9", 67},
    {"F10", 68},
    {"F11", 87},
    {"F12", 88},
    {"F13", 183},
    {"F14", 184},
    {"F15", 185},
    {"F16", 186},
    {"F17", 187},
    {"F18", 188},
    {"F19", 189},
    {"F20", 190},
    {"F21", 191},
    {"F22", 192},
    {"F23", 193},
    {"F24", 194},
    {"Escape", 1},
    {"Minus", 12},
    {"Equal", 13},
    {"Backspace", 14},
    {"Tab", 15},
    {"BracketLeft", 26},
    {"BracketRight", 27},
    {"Enter", 28},
    {"Semicolon", 39},
    {"Quote", 40},
    {"Backquote", 41},
    {"Backslash", 43},
    {"Comma", 51},
    {"Period", 52},
    {"Slash", 53},
    {"Space", 57},
    {"CapsLock", 58},
    {"IntlBackslash", 86},
    {"PrintScreen", 99},
    {"ScrollLock", 70},
    {"Pause", 119},
    {"Insert", 110},
    {"Home", 102},
    {"PageUp", 104},
    {"Delete", 111},
    {"End", 107},
    {"PageDown", 109},
    {"ArrowUp", 103},
    {"ArrowLeft", 105},
    {"ArrowRight", 106},
    {"ArrowDown", 108},
    {"ContextMenu", 127},
    {"NumLock", 69},
    {"Numpad0", 82},
    {"Numpad1", 79},
    {"Numpad2", 80},
    {"Numpad3", 81},
    {"Numpad4", 75},
    {"Numpad5", 76},
    {"Numpad6", 77},
    {"Numpad7", 71},
    {"Numpad8", 72},
    {"Numpad9", 73},
    {"NumpadAdd", 78},
    {"NumpadSubtract", 74},
    {"NumpadMultiply", 55},
    {"NumpadDivide", 98},
    {"NumpadDecimal", 83},
    {"NumpadEnter", 96},
    {"NumpadEqual", 117},
    {"AudioVolumeMute", 113},
    {"AudioVolumeDown", 114},
    {"AudioVolumeUp", 115},
    {"MediaTrackNext", 163},
    {"MediaPlayPause", 164},
    {"MediaTrackPrevious", 165},
    {"MediaStop", 166},
};

struct ShortName {
  std::string_view name, shown;
};
constexpr ShortName kShortNames[] = {
    {"Space", "Space"}, {"Minus", "-"},       {"Equal", "="},        {"Comma", ","},
    {"Quote", "'"},     {"Slash", "/"},       {"Escape", "Esc"},     {"Period", "."},
    {"PageUp", "PgUp"}, {"PageDown", "PgDn"}, {"ArrowUp", "↑"},      {"ArrowDown", "↓"},
    {"ArrowLeft", "←"}, {"ArrowRight", "→"},  {"Backquote", "`"},    {"Backslash", "\\"},
    {"Semicolon", ";"}, {"BracketLeft", "["}, {"BracketRight", "]"},
};

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Several words share a bit: ctrl and control both give kControl. meta keeps its own bit here and
// merges with super only when written.
std::optional<std::uint8_t> modifier_bit(std::string_view word) {
  struct Word {
    std::string_view text;
    std::uint8_t bit;
  };
  static constexpr Word kWords[] = {
      {"shift", kShift}, {"control", kControl}, {"ctrl", kControl},  {"alt", kAlt},   {"option", kAlt},
      {"super", kSuper}, {"cmd", kSuper},       {"command", kSuper}, {"meta", kMeta},
  };
  for (const auto& w : kWords)
    if (iequals(w.text, word)) return w.bit;
  return std::nullopt;
}

const KeyCode* key_by_token(std::string_view token) {
  // Full names are tried first; the single-character shorthand follows, so d becomes KeyD and 7
  // becomes Digit7.
  for (const auto& k : kKeys)
    if (iequals(k.name, token)) return &k;
  if (token.size() == 1) {
    char c = token[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      std::string name = (c <= '9') ? std::string("Digit") + c : std::string("Key") + c;
      return find_key_code(name);
    }
  }
  return nullptr;
}

}  // namespace

// The span views static storage, so it and the pointers from the lookups stay valid for the whole
// run.
std::span<const KeyCode> key_codes() { return kKeys; }

// The match is case-sensitive, unlike key_by_token, which builds the exact spelling before calling
// it.
const KeyCode* find_key_code(std::string_view name) {
  for (const auto& k : kKeys)
    if (k.name == name) return &k;
  return nullptr;
}

const KeyCode* key_code_for_evdev(std::uint16_t evdev) {
  for (const auto& k : kKeys)
    if (k.evdev == evdev) return &k;
  return nullptr;
}

std::optional<HotKey> parse_hotkey(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    // When no plus is left the count is npos, which takes the rest. Empty text yields one empty
    // token and a trailing plus an empty last one; neither names a key, so both are rejected.
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  HotKey hk;
  // Stops before the last token, which is the key. control+alt+KeyD sets 2 and 4, so mods is 6; a
  // repeated modifier changes nothing, and a key without modifiers is accepted.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto bit = modifier_bit(tokens[i]);
    if (!bit) return std::nullopt;
    hk.mods |= *bit;
  }
  hk.key = key_by_token(tokens.back());
  if (!hk.key) return std::nullopt;
  return hk;
}

// Needs a non-null key, as parse_hotkey guarantees on success. meta is written as super, so
// reading the result back gives kSuper rather than kMeta.
std::string hotkey_text(const HotKey& hotkey) {
  std::string out;
  if (hotkey.mods & kShift) out += "shift+";
  if (hotkey.mods & kControl) out += "control+";
  if (hotkey.mods & kAlt) out += "alt+";
  if (hotkey.mods & (kSuper | kMeta)) out += "super+";
  out += hotkey.key->name;
  return out;
}

std::string canonical_hotkey(std::string_view text, std::string_view fallback) {
  // Only the ends are trimmed: a space beside an inner plus stays in its token and makes the text
  // fail. The fallback is returned as given, without being parsed.
  if (auto hk = parse_hotkey(text::trim(text))) return hotkey_text(*hk);
  return std::string(fallback);
}

std::string format_hotkey(const HotKey& hotkey) {
  std::string out;
  if (hotkey.mods & kControl) out += "Ctrl+";
  if (hotkey.mods & kAlt) out += "Alt+";
  if (hotkey.mods & kShift) out += "Shift+";
  if (hotkey.mods & (kSuper | kMeta)) out += "Super+";
  std::string_view name = hotkey.key->name;
  // KeyD becomes D and Digit5 becomes 5; Numpad5 has neither prefix nor a short name, so it stays
  // whole.
  if (name.starts_with("Key") && name.size() == 4) {
    out += name.substr(3);
  } else if (name.starts_with("Digit")) {
    out += name.substr(5);
  } else {
    auto it = std::ranges::find(kShortNames, name, &ShortName::name);
    out += it != std::end(kShortNames) ? it->shown : name;
  }
  return out;
}

std::string default_meeting_hotkey() { return "control+alt+KeyR"; }
std::string default_quit_hotkey() { return "control+alt+KeyQ"; }

}  // namespace qv::settings
