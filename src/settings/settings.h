#pragma once
// The user's settings and settings.json, the configuration folder, and the move
// of an older version's folder into place.
//
// The file is never a source of failure: missing, unreadable or unparsable
// files give the defaults; values that need cleaning are cleaned and saved.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "settings/hotkey_text.h"

namespace qv::settings {

// XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config when HOME is
// set and not empty, else none. Callers join "quorvane" themselves.
std::optional<std::filesystem::path> config_dir();
// <config_dir>/quorvane/settings.json.
std::optional<std::filesystem::path> settings_path();
// Moves (or copies the settings of) <config_dir>/quor-translate into
// <config_dir>/quorvane. Prints nothing, never fails.
void migrate_legacy_dir();

// The codes of the translation languages, compared byte for byte.
bool is_language(std::string_view code);

struct Hotkeys {
  std::string translate_selection{kDefaultTranslateHotkey};
  std::string screenshot_ocr{kDefaultScreenshotHotkey};
  std::string meeting = default_meeting_hotkey();
  std::string quit = default_quit_hotkey();
  friend bool operator==(const Hotkeys&, const Hotkeys&) = default;
};

// The toolbar's actions, one row each and in their default order: the
// enumerator, the name in settings.json, and the settings window's row for it
// (label, Lucide icon, a line under the label or nothing). Everything that
// lists or names actions follows from these rows.
#define QV_TOOLBAR_ACTIONS(X)                                 \
  X(Translate, "translate", "翻译", "languages", "")          \
  X(Explain, "explain", "AI 解释", "search", "")              \
  X(Copy, "copy", "复制", "copy", "")                         \
  X(SendToTovix, "send_to_tovix", "发送到 Tovix", "send", "") \
  X(Clip, "clip", "剪藏", "scissors", "选中内容含链接时出现，把网页存进 Tovix")

enum class ToolbarAction : std::uint8_t {
#define QV_ENUMERATOR(id, ...) id,
  QV_TOOLBAR_ACTIONS(QV_ENUMERATOR)
#undef QV_ENUMERATOR
};

struct ToolbarActionRow {
  ToolbarAction action;
  std::string_view name;
  std::string_view label;
  std::string_view icon;
  std::string_view extra;
};

// Indexed by the enumerator's value.
inline constexpr ToolbarActionRow kToolbarActions[] = {
#define QV_ROW(id, ...) {ToolbarAction::id, __VA_ARGS__},
    QV_TOOLBAR_ACTIONS(QV_ROW)
#undef QV_ROW
};
#undef QV_TOOLBAR_ACTIONS

inline constexpr const ToolbarActionRow& action_row(ToolbarAction action) {
  return kToolbarActions[static_cast<std::size_t>(action)];
}
inline constexpr std::string_view action_name(ToolbarAction action) { return action_row(action).name; }

struct ToolbarButton {
  ToolbarAction action;
  bool enabled;
  friend bool operator==(const ToolbarButton&, const ToolbarButton&) = default;
};

struct DisabledApp {
  std::string id;
  std::string name;
  friend bool operator==(const DisabledApp&, const DisabledApp&) = default;
};

// Every action in order, each enabled.
std::vector<ToolbarButton> default_toolbar_buttons();

struct Toolbar {
  bool enabled = true;
  std::vector<ToolbarButton> buttons = default_toolbar_buttons();
  bool clipboard_fallback = true;
  std::vector<DisabledApp> disabled_apps;

  // Removes every entry with `id` when there is one, else appends (id, name).
  // The caller saves afterwards.
  void toggle_app(std::string_view id, std::string_view name);

  friend bool operator==(const Toolbar&, const Toolbar&) = default;
};

struct Ai {
  std::string explain_model = "follow";
  bool web_search = true;
  bool notes = true;
  std::string explain_prompt;
  friend bool operator==(const Ai&, const Ai&) = default;
};

struct CardSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const CardSize&, const CardSize&) = default;
};

// The settings part of meeting recording.
struct Meeting {
  std::uint32_t keep_audio_days = 30;
  std::uint32_t keep_records_days = 180;
  std::optional<std::array<double, 2>> panel_pos;
  friend bool operator==(const Meeting&, const Meeting&) = default;
};

struct Settings {
  std::string primary_language = "zh";
  std::string secondary_language = "en";
  Hotkeys hotkeys;
  Toolbar toolbar;
  std::string tovix_token;
  Ai ai;
  std::optional<CardSize> explain_card;
  std::optional<CardSize> translate_card;
  Meeting meeting;
  std::string permission_guide_for;

  // The settings to use; prints at most one line of its own and may save
  // cleaned values. Never fails.
  static Settings load();
  // Languages, hotkeys, toolbar buttons and the token cleaned; pure.
  static Settings sanitized(Settings settings);
  // Writes the whole value to settings.json (created 0600 before any byte is
  // written). A failure is printed on standard error and returned with the
  // same text; a file that could not be read is kept beside it first.
  Result<void> save() const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The file form of `settings`: two-space indentation, the fixed key order and a
// final line feed. Fails when a value cannot be written as JSON.
Result<std::string> to_file_text(const Settings& settings);
// Reads the file form by the strict rules; the error is the reader's text.
Result<Settings> parse_file_text(std::string_view text);

}  // namespace qv::settings
