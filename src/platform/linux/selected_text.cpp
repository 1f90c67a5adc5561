#include "platform/linux/selected_text.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/linux/detail/selection_client.h"
#include "platform/linux/detail/x_keys.h"

// Xlib (through xdo.h) defines macros such as None and Status: include it last.
extern "C" {
#include <xdo.h>
}

namespace qv::platform {
namespace {

using detail::Clock;
using detail::Limits;
using detail::SelectionClient;

template <class T>
using XPtr = std::unique_ptr<T, decltype(&std::free)>;

bool is_terminal_class(std::string_view name) {
  static constexpr std::string_view kTerminals[] = {
      "xterm",     "uxterm", "urxvt",   "rxvt",        "konsole",     "terminator",     "tilix",
      "alacritty", "kitty",  "st",      "st-256color", "wezterm",     "foot",           "termite",
      "sakura",    "guake",  "yakuake", "tilda",       "terminology", "cool-retro-term"};
  const std::string lower = text::ascii_lower(name);
  if (lower.find("terminal") != std::string::npos) return true;  // gnome-, xfce4-, mate-, …
  return std::ranges::find(kTerminals, std::string_view(lower)) != std::end(kTerminals);
}

// The focused window and whether it (or a parent up to its top-level) belongs
// to a terminal emulator, by its WM_CLASS.
std::pair<xcb_window_t, bool> focused_window(xcb_connection_t* conn) {
  XPtr<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr),
                                          &std::free);
  if (!focus || focus->focus <= XCB_INPUT_FOCUS_POINTER_ROOT) return {XCB_NONE, false};
  xcb_window_t w = focus->focus;
  for (int depth = 0; depth < 8 && w != XCB_NONE; ++depth) {
    XPtr<xcb_get_property_reply_t> cls(
        xcb_get_property_reply(conn, xcb_get_property(conn, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                               nullptr),
        &std::free);
    if (cls && xcb_get_property_value_length(cls.get()) > 0) {
      std::string_view value(static_cast<const char*>(xcb_get_property_value(cls.get())),
                             static_cast<std::size_t>(xcb_get_property_value_length(cls.get())));
      // Instance and class, each NUL-terminated.
      const auto nul = value.find('\0');
      const std::string_view instance = value.substr(0, nul);
      const std::string_view klass =
          nul == std::string_view::npos ? std::string_view{} : value.substr(nul + 1);
      return {focus->focus,
              is_terminal_class(instance) || is_terminal_class(klass.substr(0, klass.find('\0')))};
    }
    XPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn, xcb_query_tree(conn, w), nullptr),
                                      &std::free);
    if (!tree || tree->parent == tree->root) break;
    w = tree->parent;
  }
  return {focus->focus, false};
}

// The key codes of `chord`: its key and every key that gives one of its
// modifiers (both control keys for control).
std::vector<xcb_keycode_t> chord_keys(xcb_connection_t* conn, const settings::HotKey& chord) {
  std::vector<xcb_keycode_t> keys;
  if (const auto code = x_keycode(chord)) keys.push_back(code);
  XPtr<xcb_get_modifier_mapping_reply_t> map(
      xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr), &std::free);
  if (!map) return keys;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  const int per_modifier = map->keycodes_per_modifier;
  // One row of codes per modifier, in the order of the mask's bits.
  const std::uint16_t mask = x_modifier_mask(chord.mods);
  for (int row = 0; row < 8; ++row) {
    if (!(mask & (1u << row))) continue;
    for (int i = 0; i < per_modifier; ++i)
      if (const xcb_keycode_t code = codes[row * per_modifier + i]) keys.push_back(code);
  }
  return keys;
}

bool any_down(xcb_connection_t* conn, const std::vector<xcb_keycode_t>& keys) {
  XPtr<xcb_query_keymap_reply_t> map(xcb_query_keymap_reply(conn, xcb_query_keymap(conn), nullptr),
                                     &std::free);
  if (!map) return false;
  return std::ranges::any_of(keys, [&](xcb_keycode_t k) { return map->keys[k / 8] & (1u << (k % 8)); });
}

// Until the user has let go of the chord, or `deadline`. Its key's grab would
// take the copy keys, and modifiers pressed again after the copy could stay
// down once the user's own releases have gone by.
void wait_until_released(xcb_connection_t* conn, const settings::HotKey& chord, Clock::time_point deadline) {
  const auto keys = chord_keys(conn, chord);
  while (any_down(conn, keys) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Lets go of the modifiers the hotkey still holds, so the application sees
// control+C and not control+alt+C, then presses them again.
Result<void> send_copy_keys() {
  xdo_t* xdo = xdo_new(nullptr);
  if (!xdo) return fail("无法连接 X 显示");
  charcodemap_t* held = nullptr;
  int count = 0;
  xdo_get_active_modifiers(xdo, &held, &count);
  if (count > 0) xdo_clear_active_modifiers(xdo, CURRENTWINDOW, held, count);
  // XTest hands the events to the focused client in order; a long pause between
  // them (12 ms each was measured) only delays the card.
  const int sent = xdo_send_keysequence_window(xdo, CURRENTWINDOW, "ctrl+c", 1000);
  if (count > 0) xdo_set_active_modifiers(xdo, CURRENTWINDOW, held, count);
  std::free(held);
  xdo_free(xdo);
  if (sent != 0) return fail("无法发送复制按键");
  return {};
}

}  // namespace

Result<std::string> read_selected_text(const SelectedTextOptions& options) {
  const auto start = Clock::now();
  SelectionClient* client = SelectionClient::instance();
  if (!client) return fail("无法连接 X 显示");
  // Two quick presses: the second read must save the clipboard the first one put
  // back, not the selection the first one copied.
  static std::mutex one_read;
  std::lock_guard lock(one_read);
  auto limits = [&] { return Limits{Clock::now() + options.transfer_budget, options.answer_wait}; };

  auto [focus, terminal] = focused_window(client->conn());
  if (terminal) {
    // Only a selection the terminal itself holds is the user's selection here;
    // the ids of one client's windows share the bits above the resource mask.
    const std::uint32_t mask = xcb_get_setup(client->conn())->resource_id_mask;
    const xcb_window_t owner = client->owner(XCB_ATOM_PRIMARY);
    if (owner == XCB_NONE || (owner & ~mask) != (focus & ~mask)) return std::string();
    return client->text(XCB_ATOM_PRIMARY, limits()).value_or(std::string());
  }

  std::optional<detail::Contents> saved = client->save(client->clipboard(), limits());
  const std::uint64_t since = client->owner_changes();
  if (options.chord) wait_until_released(client->conn(), *options.chord, start + options.release_wait);
  if (auto sent = send_copy_keys(); !sent) return fail(sent.error());
  if (!client->wait_owner_change(since, Clock::now() + options.copy_wait)) return std::string();
  auto text = client->text(client->clipboard(), limits());
  client->own(client->clipboard(), saved ? std::move(*saved) : detail::Contents{});
  if (!text) return fail("读取剪贴板失败");
  return *text;
}

bool hand_clipboard_to_manager(std::chrono::milliseconds wait) {
  SelectionClient* client = SelectionClient::existing();
  return client && client->hand_to_manager(Clock::now() + wait);
}

}  // namespace qv::platform
