/*
 * Keeps the assignable hotkeys in the shared State in step with the platform's registrar. The flag
 * hotkeys_suspended records whether the list is currently released: capture and reassignment set
 * it, and a completed registration clears it. Changes follow one path: release the old list,
 * register the new one in order, then save the settings and refresh the tray, or put the old list
 * back on failure. Escape is tracked by a flag of its own.
 */
#include "app/gui/hotkeys.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/gui/card_handle.h"
#include "app/gui/tray.h"
#include "core/log.h"

namespace qv::app::gui {
namespace {

using settings::HotKey;

struct Row {
  // A pointer to member, so one row serves both to read the text in hotkey_list and to write it in
  // assign_hotkey.
  std::string settings::Hotkeys::*field;
  Action action;
};
// The row order becomes the order of the hotkey list, and so the order of registration.
constexpr Row kRows[] = {
    {&settings::Hotkeys::translate_selection, Action::TranslateSelection},
    {&settings::Hotkeys::screenshot_ocr, Action::Screenshot},
    {&settings::Hotkeys::meeting, Action::ToggleMeeting},
    {&settings::Hotkeys::quit, Action::Quit},
};

void print_register_failure(const HotKey& hotkey, const Error& err) {
  log_line(fmt::format("注册快捷键 {} 失败：{}", settings::hotkey_text(hotkey), err.message()));
}

// Errors are dropped because roll-back also calls this when some or all entries are no longer
// registered.
void unregister_all_quietly(State& s) {
  for (const auto& pair : s.hotkeys) (void)s.manager->unregister_hotkey(pair.first);
}

// Does nothing when key capture has already released the list, so nothing is unregistered twice.
void suspend_quietly(State& s) {
  if (s.hotkeys_suspended) return;
  unregister_all_quietly(s);
  s.hotkeys_suspended = true;
}

// Compares the platform's ids, the identity used for registration, rather than the texts.
bool same_hotkey(const HotKey& a, const HotKey& b) {
  return platform::hotkey_id(a) == platform::hotkey_id(b);
}

// Registers every hotkey in order. On a failure the ones before it are given
// back and the failed hotkey comes back with its error, so that a message
// names the combination that is taken, not the one the user just chose.
std::optional<std::pair<HotKey, Error>> register_in_order(State& s) {
  for (std::size_t i = 0; i < s.hotkeys.size(); ++i) {
    auto done = s.manager->register_hotkey(s.hotkeys[i].first);
    if (!done) {
      // If the third entry fails, entries 0 and 1 are released, so the outcome is the whole list
      // or none of it.
      for (std::size_t j = 0; j < i; ++j) (void)s.manager->unregister_hotkey(s.hotkeys[j].first);
      s.hotkeys_suspended = true;
      return std::pair{s.hotkeys[i].first, done.error()};
    }
  }
  s.hotkeys_suspended = false;
  return std::nullopt;
}

}  // namespace

HotKey parse_hotkey(std::string_view text, std::string_view fallback) {
  if (auto hk = settings::parse_hotkey(text)) return *hk;
  auto hk = settings::parse_hotkey(fallback);
  // Without a usable fallback there is no hotkey to return, so a default that doesn't parse ends
  // the process.
  if (!hk) {
    log_line("default hotkey");
    std::abort();
  }
  return *hk;
}

HotkeyList hotkey_list(const settings::Hotkeys& texts) {
  // Default-constructed, so it holds the built-in texts; each entry falls back on its own, and one
  // bad text leaves the others as set.
  const settings::Hotkeys defaults;
  HotkeyList list;
  for (const Row& row : kRows)
    list.emplace_back(parse_hotkey(texts.*row.field, defaults.*row.field), row.action);
  return list;
}

std::optional<std::string> hotkey_text(const HotkeyList& hotkeys, Action action) {
  auto pair = std::ranges::find(hotkeys, action, &HotkeyList::value_type::second);
  if (pair == hotkeys.end()) return std::nullopt;
  return settings::format_hotkey(pair->first);
}

Result<void> reregister_all(State& s) {
  if (auto failed = register_in_order(s)) return fail(failed->second.message());
  return {};
}

// Unlike register_in_order, goes on past a failure, so one taken combination doesn't cost the user
// the rest. The flag is cleared even then, so a failed entry isn't tried again until the next
// suspension.
void ensure_registered(State& s) {
  if (!s.hotkeys_suspended) return;
  for (const auto& pair : s.hotkeys) {
    if (auto done = s.manager->register_hotkey(pair.first); !done)
      print_register_failure(pair.first, done.error());
  }
  s.hotkeys_suspended = false;
}

void begin_hotkey_capture() {
  State& s = state();
  // A second call during the same capture would only log failures for hotkeys already released.
  if (s.hotkeys_suspended) return;
  for (const auto& pair : s.hotkeys) {
    if (auto done = s.manager->unregister_hotkey(pair.first); !done) {
      log_line(
          fmt::format("注销快捷键 {} 失败：{}", settings::hotkey_text(pair.first), done.error().message()));
    }
  }
  s.hotkeys_suspended = true;
}

Result<void> assign_hotkey(Action action, const HotKey& hotkey) {
  State& s = state();
  auto row = std::ranges::find(kRows, action, &Row::action);
  // Every early return below registers the list again first, because the call may come while
  // capture has it suspended.
  if (row == std::end(kRows)) {
    ensure_registered(s);
    return fail("这个功能不能改快捷键");
  }
  // The action's own entry is left out, so choosing its present combination again isn't reported
  // as a conflict.
  if (std::ranges::any_of(
          s.hotkeys, [&](const auto& p) { return p.second != action && same_hotkey(p.first, hotkey); })) {
    ensure_registered(s);
    return fail("这个快捷键已经用在别的功能上");
  }
  // Copied before the entry is changed, as this is what a failed registration restores.
  const HotkeyList old = s.hotkeys;
  auto own = std::ranges::find(s.hotkeys, action, &HotkeyList::value_type::second);
  // Unchanged combination: ending the suspension is enough, with no save and no tray refresh.
  if (own != s.hotkeys.end() && same_hotkey(own->first, hotkey)) {
    ensure_registered(s);
    return {};
  }
  suspend_quietly(s);
  if (own != s.hotkeys.end()) own->first = hotkey;
  if (auto failed = register_in_order(s)) {
    print_register_failure(failed->first, failed->second);
    // The new list must be released before the old one replaces it, since afterwards its
    // combinations are no longer known here.
    unregister_all_quietly(s);
    s.hotkeys = old;
    // ensure_registered returns at once unless this flag is set.
    s.hotkeys_suspended = true;
    ensure_registered(s);
    return fail("注册失败，这个快捷键可能被其他应用占用");
  }
  // Written only after registration succeeded, so a refused combination never reaches the saved
  // settings.
  s.settings.hotkeys.*(row->field) = settings::hotkey_text(hotkey);
  (void)s.settings.save();  // a failure is on standard error already
  refresh_tray(s);
  return {};
}

Result<void> restore_default_hotkeys() {
  State& s = state();
  const HotkeyList old = s.hotkeys;
  suspend_quietly(s);
  s.hotkeys = hotkey_list(settings::Hotkeys{});
  // The settings are reset only past this point; on failure they still match the old list put back
  // below.
  if (auto done = reregister_all(s); !done) {
    log_line(fmt::format("恢复默认快捷键失败：{}", done.error().message()));
    unregister_all_quietly(s);
    s.hotkeys = old;
    s.hotkeys_suspended = true;
    ensure_registered(s);
    return fail("无法恢复默认快捷键，可能被其他应用占用");
  }
  s.settings.hotkeys = settings::Hotkeys{};
  (void)s.settings.save();  // a failure is on standard error already
  refresh_tray(s);
  return {};
}

void sync_escape() {
  State& s = state();
  // A pinned card doesn't claim Escape, so the key is left to other applications while it stays
  // open.
  const bool card_wants = s.popup && !popup_pinned(s.popup);
  const bool wanted = card_wants || !s.overlays.empty();
  if (wanted == s.escape_registered) return;
  if (wanted) {
    // The flag changes only on success, so after a failure the next call sees the mismatch and
    // tries again.
    if (s.manager->register_hotkey(s.escape)) s.escape_registered = true;
  } else {
    if (s.manager->unregister_hotkey(s.escape)) s.escape_registered = false;
  }
}

}  // namespace qv::app::gui
