#include "settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"

namespace qv::settings {
namespace fs = std::filesystem;

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

bool has_action(const std::vector<ToolbarButton>& buttons, ToolbarAction action) {
  return std::ranges::any_of(buttons, [&](const ToolbarButton& b) { return b.action == action; });
}

void clean_buttons(std::vector<ToolbarButton>& buttons) {
  std::vector<ToolbarButton> out;
  for (const auto& b : buttons)
    if (!has_action(out, b.action)) out.push_back(b);
  // Explain goes right after translate, not at the end.
  for (const auto& row : kToolbarActions)
    if (row.action != ToolbarAction::Explain && !has_action(out, row.action))
      out.push_back({row.action, true});
  if (!has_action(out, ToolbarAction::Explain)) {
    auto translate = std::ranges::find(out, ToolbarAction::Translate, &ToolbarButton::action);
    out.insert(translate + 1, {ToolbarAction::Explain, true});
  }
  buttons = std::move(out);
}

}  // namespace

std::optional<fs::path> config_dir() {
  // A relative value is invalid by the base-directory rules: taken from the
  // current folder, it would give each folder a tray its own files and guard.
  if (auto xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') return fs::path(xdg);
  if (auto home = env("HOME"); !home.empty()) return fs::path(home) / ".config";
  return std::nullopt;
}

std::optional<fs::path> settings_path() {
  auto base = config_dir();
  if (!base) return std::nullopt;
  return *base / "quorvane" / "settings.json";
}

void migrate_legacy_dir() {
  auto base = config_dir();
  if (!base) return;
  std::error_code ec;
  fs::path legacy = *base / "quor-translate";
  fs::path current = *base / "quorvane";
  if (!fs::is_directory(legacy, ec)) return;
  if (fs::exists(fs::symlink_status(current / "settings.json", ec))) return;
  if (!fs::exists(fs::symlink_status(current, ec))) {
    fs::rename(legacy, current, ec);
    if (!ec) return;
  }
  (void)files::make_private_dir(current);
  fs::copy_file(legacy / "settings.json", current / "settings.json", fs::copy_options::overwrite_existing,
                ec);
}

bool is_language(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"zh", "en", "ja", "ko", "fr",     "de",
                                                "es", "it", "pt", "ru", "zh-Hant"};
  return std::ranges::find(kCodes, code) != std::end(kCodes);
}

std::vector<ToolbarButton> default_toolbar_buttons() {
  std::vector<ToolbarButton> buttons;
  for (const auto& row : kToolbarActions) buttons.push_back({row.action, true});
  return buttons;
}

void Toolbar::toggle_app(std::string_view id, std::string_view name) {
  auto removed = std::erase_if(disabled_apps, [&](const DisabledApp& a) { return a.id == id; });
  if (removed == 0) disabled_apps.push_back({std::string(id), std::string(name)});
}

Settings Settings::sanitized(Settings s) {
  if (!is_language(s.primary_language)) s.primary_language = "zh";
  if (!is_language(s.secondary_language)) s.secondary_language = "en";
  if (s.primary_language == s.secondary_language)
    s.secondary_language = s.primary_language == "en" ? "zh" : "en";

  const Hotkeys defaults;
  s.hotkeys.translate_selection =
      canonical_hotkey(s.hotkeys.translate_selection, defaults.translate_selection);
  s.hotkeys.screenshot_ocr = canonical_hotkey(s.hotkeys.screenshot_ocr, defaults.screenshot_ocr);
  s.hotkeys.meeting = canonical_hotkey(s.hotkeys.meeting, defaults.meeting);
  s.hotkeys.quit = canonical_hotkey(s.hotkeys.quit, defaults.quit);

  clean_buttons(s.toolbar.buttons);
  s.tovix_token = std::string(text::trim(s.tovix_token));
  return s;
}

Settings Settings::load() {
  auto path = settings_path();
  if (!path) return {};
  auto bytes = files::read_config(*path);
  if (!bytes) {
    log_line(fmt::format("无法读取设置，已使用默认值：{}", error_chain(bytes.error())));
    return {};
  }
  if (!*bytes) return {};
  if (!text::is_valid_utf8(**bytes)) {
    log_line("无法读取设置，已使用默认值：stream did not contain valid UTF-8");
    return {};
  }
  auto parsed = parse_file_text(**bytes);
  if (!parsed) {
    log_line(fmt::format("设置文件无法解析，已使用默认值：{}", error_chain(parsed.error())));
    return {};
  }
  Settings cleaned = sanitized(*parsed);
  if (cleaned != *parsed) (void)cleaned.save();  // a failure is on standard error already
  return cleaned;
}

Result<void> Settings::save() const {
  auto failed = [](std::string line) {
    log_line(line);
    return fail(std::move(line));
  };
  auto path = settings_path();
  if (!path) return failed("无法保存设置：找不到用户目录");
  if (auto made = files::make_private_dir(path->parent_path()); !made)
    return failed(fmt::format("无法创建设置目录：{}", made.error().message()));
  auto text = to_file_text(*this);
  if (!text) return failed("无法保存设置：序列化失败");
  // The file holds the token: a save cut short by a crash or a full disk must
  // leave the previous file whole, so the bytes go to a private temporary file
  // that replaces it. A link (a dotfile manager's) is written through, in its
  // target's folder, and stays a link.
  auto target = files::resolve_links(*path);
  if (!target) return failed(fmt::format("无法保存设置：{}", error_chain(target.error())));
  // A file this version could not read (one value out of range is enough)
  // still holds the user's other settings: it is kept, not overwritten.
  auto kept = files::keep_unreadable(*target, [](std::string_view bytes) {
    return text::is_valid_utf8(bytes) && parse_file_text(bytes).has_value();
  });
  if (!kept) return failed(fmt::format("无法保存设置：{}", error_chain(kept.error())));
  if (*kept) log_line(fmt::format("原设置文件无法读取，已另存为 {}", (*kept)->string()));
  if (auto r = files::write_atomic(*target, *text); !r)
    return failed(fmt::format("无法保存设置：{}", error_chain(r.error())));
  return {};
}

}  // namespace qv::settings
