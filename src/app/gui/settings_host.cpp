/*
 * Connects the settings window to the rest of the application. SettingsHost keeps no data: its
 * methods work on the installed State or forward to the hotkey, tray, selection, meeting and
 * explanation code. Failures of hotkey changes travel back as optional texts, where none means
 * success.
 */
#include "app/gui/settings_host.h"

#include <algorithm>

#include "ai/sync/sync.h"
#include "app/gui/hotkeys.h"
#include "app/gui/state.h"
#include "app/gui/tray.h"
#include "app/gui/window_steps.h"
#include "explain/gui/explain.h"
#include "meeting/gui/meeting_ui.h"
#include "selection/gui/selection.h"
#include "settings_window/settings_window.h"

namespace qv::app::gui {
namespace {

std::optional<std::string> error_text(const Result<void>& done) {
  if (done) return std::nullopt;
  return done.error().message();
}

using settings_window::HotkeyAction;

// The settings window's names of the assignable actions.
struct ActionName {
  Action action;
  HotkeyAction name;
};
// Links the two enums in both directions: hotkeys() searches by action, assign_hotkey() by name.
// An action without a row, such as OpenSettings, is left out of the list the window gets.
constexpr ActionName kActions[] = {
    {Action::TranslateSelection, HotkeyAction::Translate},
    {Action::Screenshot, HotkeyAction::Screenshot},
    {Action::ToggleMeeting, HotkeyAction::Meeting},
    {Action::Quit, HotkeyAction::Quit},
};

}  // namespace

void set_language(bool primary, std::string_view code) {
  if (!settings::is_language(code)) return;
  settings::Settings& settings = state().settings;
  std::string& target = primary ? settings.primary_language : settings.secondary_language;
  std::string& other = primary ? settings.secondary_language : settings.primary_language;
  if (target == code) return;
  // Keeps the two languages different. With primary A and secondary B, choosing B as primary first
  // moves A into the secondary slot, then stores B. The order matters, as the old target value is
  // lost afterwards.
  if (other == code) other = target;
  target = std::string(code);
  (void)settings.save();  // a failure is on standard error already
}

settings::Settings& SettingsHost::settings() { return state().settings; }

// Handed out by reference, so that the window code works on the slot in State itself.
QPointer<QWidget>& SettingsHost::window_slot() { return state().settings_window; }

void SettingsHost::close_transients() {
  close_popup_and_cancel_explanation();
  close_overlays();
  hide_toolbar();
}

std::vector<std::pair<settings::HotKey, HotkeyAction>> SettingsHost::hotkeys() {
  std::vector<std::pair<settings::HotKey, HotkeyAction>> out;
  for (const auto& [hotkey, action] : state().hotkeys)
    if (auto row = std::ranges::find(kActions, action, &ActionName::action); row != std::end(kActions))
      out.emplace_back(hotkey, row->name);
  return out;
}

void SettingsHost::begin_hotkey_capture() { gui::begin_hotkey_capture(); }

void SettingsHost::ensure_registered() { gui::ensure_registered(state()); }

std::optional<std::string> SettingsHost::assign_hotkey(HotkeyAction action, const settings::HotKey& hotkey) {
  // The row is used without a check, so a HotkeyAction passed here must have its entry in
  // kActions.
  const auto row = std::ranges::find(kActions, action, &ActionName::name);
  return error_text(gui::assign_hotkey(row->action, hotkey));
}

std::optional<std::string> SettingsHost::restore_default_hotkeys() {
  return error_text(gui::restore_default_hotkeys());
}

void SettingsHost::set_language(bool primary, std::string_view code) { gui::set_language(primary, code); }

void SettingsHost::hide_toolbar() { selection::hide(); }

void SettingsHost::sync_toolbar() { selection::sync_enabled(); }

void SettingsHost::refresh_toolbar_menu() { gui::refresh_toolbar_menu(); }

std::optional<platform::AppInfo> SettingsHost::last_app() { return selection::last_app(); }

void SettingsHost::open_meetings() { meeting::window::open(std::nullopt); }

void SettingsHost::clean_up_meetings_now() {
  if (!meeting::installed()) return;
  meeting::meetings().forget_last_clean_up();
  meeting::meetings().clean_up();
}

void SettingsHost::sync_models_now() {
  if (state().explainer) state().explainer->sync_now();
}

void SettingsHost::hand_over_token(const std::string& token) { ai::on_token(token); }

// One object serves the whole process. Having no members, it stays usable if another State is
// installed.
SettingsHost& settings_host() {
  static SettingsHost host;
  return host;
}

void open_settings() { settings_window::open(settings_host()); }

}  // namespace qv::app::gui
