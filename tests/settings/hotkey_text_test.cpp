/*
 * Checks how hotkeys pass between stored text, a value made of modifier bits and a pointer into
 * the key table, and the text shown to the user. Loose input must end in one canonical spelling or
 * in the caller's fallback, values must print in display form, and a walk over the key table
 * checks that lookups by name and by evdev code agree with it.
 */
#include <set>

#include <gtest/gtest.h>

#include "settings/hotkey_text.h"

namespace qv::settings {
namespace {

// Key names must be spelled as in the table: find_key_code returns null for others, and
// DisplayForm reads key->name for its failure text.
HotKey hk(std::uint8_t mods, std::string_view key) { return {mods, find_key_code(key)}; }

TEST(HotkeyText, CanonicalForm) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Canonical order is shift, control, alt, super, then the key, so "Ctrl+Shift+a" becomes
  // "shift+control+KeyA".
  const Case cases[] = {
      {"spaces around", "  control+alt+KeyD  ", "control+alt+KeyD"},
      {"Unicode white space around", "\u3000control+alt+KeyD\n", "control+alt+KeyD"},
      {"modifiers reordered", "alt+control+KeyD", "control+alt+KeyD"},
      {"all four modifiers reordered", "super+alt+control+shift+Digit1", "shift+control+alt+super+Digit1"},
      {"modifier aliases and a letter", "Ctrl+Shift+a", "shift+control+KeyA"},
      {"meta is super", "meta+F5", "super+F5"},
      {"key names in any case", "ESCAPE", "Escape"},
      {"already canonical", "control+alt+KeyR", "control+alt+KeyR"},
      {"not a hotkey: empty", "", "FALLBACK"},
      {"not a hotkey: white space", "   ", "FALLBACK"},
      {"not a hotkey: modifiers only", "control+alt", "FALLBACK"},
      {"not a hotkey: trailing plus", "control+alt+", "FALLBACK"},
      {"not a hotkey: key before a modifier", "control+KeyD+alt", "FALLBACK"},
      {"not a hotkey: unknown modifier", "hyper+KeyD", "FALLBACK"},
      {"not a hotkey: unknown key", "control+alt+NoSuchKey", "FALLBACK"},
      {"not a hotkey: spaces inside", "control + alt + KeyD", "FALLBACK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonical_hotkey(c.in, "FALLBACK"), c.out);
  }
}

TEST(HotkeyText, DisplayForm) {
  struct Case {
    HotKey key;
    std::string shown;
  };
  // Display order differs from stored order: Ctrl, Alt, Shift, Super. Super and Meta share one
  // label, so both bits together still print a single "Super".
  const Case cases[] = {
      {hk(kControl | kAlt, "KeyD"), "Ctrl+Alt+D"},
      {hk(kShift | kControl | kAlt | kSuper, "Digit1"), "Ctrl+Alt+Shift+Super+1"},
      {hk(0, "Escape"), "Esc"},
      {hk(kControl, "ArrowLeft"), "Ctrl+←"},
      {hk(kAlt, "F12"), "Alt+F12"},
      {hk(kControl, "Backslash"), "Ctrl+\\"},
      {hk(kSuper | kMeta, "Space"), "Super+Space"},
      {hk(kMeta, "PageDown"), "Super+PgDn"},
      {hk(0, "Numpad1"), "Numpad1"},
      {hk(0, "Quote"), "'"},
      {hk(0, "ArrowUp"), "↑"},
      {hk(0, "ArrowDown"), "↓"},
      {hk(0, "ArrowRight"), "→"},
      {hk(0, "Backquote"), "`"},
      {hk(0, "BracketRight"), "]"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_hotkey(c.key), c.shown) << c.key.key->name;
}

TEST(HotkeyText, KeyTableIsConsistent) {
  std::set<std::string_view> names;
  std::set<std::uint16_t> codes;
  for (const auto& k : key_codes()) {
    EXPECT_TRUE(names.insert(k.name).second) << k.name;
    EXPECT_TRUE(codes.insert(k.evdev).second) << k.name;
    // Compares addresses, so the lookup must return the table's own entry and not a copy.
    EXPECT_EQ(key_code_for_evdev(k.evdev), &k);
    // Every key round-trips through its canonical text.
    auto parsed = parse_hotkey(hotkey_text({kShift, &k}));
    ASSERT_TRUE(parsed) << k.name;
    EXPECT_EQ(parsed->key, &k);
  }
  // X11 keycodes are evdev codes plus 8: 32 + 8 = 40.
  EXPECT_EQ(find_key_code("KeyD")->evdev, 32);  // X11 keycode 40
  // This lookup is exact, while canonical_hotkey accepts key names in any case.
  EXPECT_EQ(find_key_code("keyd"), nullptr);
}

}  // namespace
}  // namespace qv::settings
