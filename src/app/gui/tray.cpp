/*
 * Builds the tray menu and icon once, then edits the items in place. Each item gets an id when
 * created; choosing it sends that id through the tray_menu_events channel, and the id and action
 * pairs in BuiltTray turn it back into an Action. Later updates work on the State: its hotkeys and
 * recording flag give the hotkey labels, its toolbar settings the check marks. They reach the
 * items through the raw pointers in TrayMenu, which are valid only while the menu that owns them
 * exists.
 */
#include "app/gui/tray.h"

#include <algorithm>
#include <atomic>

#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <fmt/format.h>

#include "selection/gui/selection.h"

namespace qv::app::gui {
namespace {

// An empty result marks an action that has no hotkey label; menu_label passes it on as it is. Only
// the meeting text depends on `recording`.
std::string plain_label(Action action, bool recording) {
  switch (action) {
    case Action::TranslateSelection:
      return "划词翻译";
    case Action::Screenshot:
      return "截图翻译";
    case Action::ToggleMeeting:
      return recording ? "结束会议录制" : "会议录制";
    case Action::Quit:
      return "退出 QuorVane";
    default:
      return "";
  }
}

std::string label_with_hotkey(std::string label, const settings::HotKey& hotkey) {
  return label + "    " + settings::format_hotkey(hotkey);
}

// Every item gets an id text of its own when it is created; the menu's events carry it.
QAction* add_item(QMenu& menu, const std::string& text, Action action, BuiltTray& out,
                  bool checkable = false) {
  // One counter serves every menu the process builds, so ids from a second menu never repeat those
  // of the first.
  static std::atomic<unsigned> next_id{1};
  const std::string id = std::to_string(next_id++);
  QAction* item = menu.addAction(QString::fromStdString(text));
  item->setCheckable(checkable);
  // `triggered` fires for the user's choice only, never for setChecked.
  QObject::connect(item, &QAction::triggered, [id] { tray_menu_events().send(id); });
  out.actions.emplace_back(id, action);
  return item;
}

}  // namespace

Channel<std::string>& tray_menu_events() {
  static Channel<std::string> channel;
  return channel;
}

std::string menu_label(Action action, const HotkeyList& hotkeys) {
  // Labels start in the not-recording form; refresh_tray puts in the other text when a recording
  // begins.
  std::string label = plain_label(action, false);
  if (label.empty()) return label;
  auto pair = std::ranges::find(hotkeys, action, &HotkeyList::value_type::second);
  return pair == hotkeys.end() ? label : label_with_hotkey(label, pair->first);
}

BuiltTray build_tray_menu(const HotkeyList& hotkeys, bool toolbar_enabled) {
  BuiltTray out;
  out.tray = std::make_unique<Tray>();
  out.tray->menu = std::make_unique<QMenu>();
  // The menu lives on the heap, so the item pointers stay valid when `out` moves to the caller.
  QMenu& menu = *out.tray->menu;
  TrayMenu& items = out.items;
  items.translate_item =
      add_item(menu, menu_label(Action::TranslateSelection, hotkeys), Action::TranslateSelection, out);
  items.screenshot_item = add_item(menu, menu_label(Action::Screenshot, hotkeys), Action::Screenshot, out);
  items.meeting_item = add_item(menu, menu_label(Action::ToggleMeeting, hotkeys), Action::ToggleMeeting, out);
  menu.addSeparator();
  add_item(menu, "会议记录…", Action::OpenMeetings, out);
  items.toolbar_item = add_item(menu, "划词工具条", Action::ToggleToolbar, out, true);
  items.toolbar_item->setChecked(toolbar_enabled);
  items.disable_item = add_item(menu, "在当前应用中停用", Action::DisableInCurrentApp, out, true);
  // No application is known yet; refresh_toolbar_menu enables the item once it is given one.
  items.disable_item->setEnabled(false);
  add_item(menu, "检查更新…", Action::CheckUpdates, out);
  add_item(menu, "设置…", Action::OpenSettings, out);
  items.quit_item = add_item(menu, menu_label(Action::Quit, hotkeys), Action::Quit, out);
  return out;
}

// The menu is built first and is dropped with `out` on either failure, so the caller gets both
// menu and icon or neither.
Result<BuiltTray> build_tray(const HotkeyList& hotkeys, bool toolbar_enabled) {
  BuiltTray out = build_tray_menu(hotkeys, toolbar_enabled);
  const auto png = tray_icon_png();
  QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
  if (image.isNull()) return fail("无法解码托盘图标");
  image = image.convertToFormat(QImage::Format_RGBA8888);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return fail("桌面没有系统托盘");
  out.tray->icon = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(image)));
  out.tray->icon->setToolTip(QStringLiteral("QuorVane"));
  // The icon does not take ownership of the menu. Tray holds both and declares the icon last, so
  // the icon is destroyed before the menu it points to.
  out.tray->icon->setContextMenu(out.tray->menu.get());
  out.tray->icon->show();
  return out;
}

void refresh_tray(State& state) {
  // Without a tray there are no items to relabel: start-up leaves tray_menu empty when build_tray
  // fails.
  if (!state.tray_menu || state.hotkeys.empty()) return;
  for (const auto& [hotkey, action] : state.hotkeys) {
    QAction* item = nullptr;
    switch (action) {
      case Action::TranslateSelection:
        item = state.tray_menu->translate_item;
        break;
      case Action::Screenshot:
        item = state.tray_menu->screenshot_item;
        break;
      case Action::Quit:
        item = state.tray_menu->quit_item;
        break;
      case Action::ToggleMeeting:
        item = state.tray_menu->meeting_item;
        break;
      default:
        break;
    }
    if (item)
      item->setText(
          QString::fromStdString(label_with_hotkey(plain_label(action, state.meeting_recording), hotkey)));
  }
}

// Calls state(), so a State must be installed. With the label "05:10" the tooltip reads "QuorVane
// · 会议录制中 05:10"; without one it is the plain name.
void set_meeting_tray(bool recording, std::optional<std::string> label) {
  State& s = state();
  if (recording != s.meeting_recording) {
    // Set before the relabelling, because refresh_tray takes the meeting text from this flag. A
    // report that leaves the flag unchanged goes straight to the tooltip.
    s.meeting_recording = recording;
    refresh_tray(s);
  }
  if (!s.tray || !s.tray->icon) return;
  s.tray->icon->setToolTip(QString::fromStdString(label ? fmt::format("QuorVane · 会议录制中 {}", *label)
                                                        : std::string("QuorVane")));
}

void refresh_toolbar_menu() { refresh_toolbar_menu(selection::last_app()); }

void refresh_toolbar_menu(const std::optional<platform::AppInfo>& last_app) {
  State& s = state();
  if (!s.tray_menu) return;
  const auto& toolbar = s.settings.toolbar;
  s.tray_menu->toolbar_item->setChecked(toolbar.enabled);
  QAction* disable = s.tray_menu->disable_item;
  // With no application to name, the item returns to the text and disabled look it had when built.
  if (!last_app) {
    disable->setText(QStringLiteral("在当前应用中停用"));
    disable->setChecked(false);
    disable->setEnabled(false);
    return;
  }
  // A menu takes "&" as the mark of a keyboard accelerator; the name is shown as it is.
  const QString name = QString::fromStdString(last_app->name).replace(u'&', QStringLiteral("&&"));
  // A name such as "R&D" arrives here as "R&&D" and is drawn with one "&".
  disable->setText(QStringLiteral("在「%1」中停用").arg(name));
  // Matched by id; the name serves only for display.
  disable->setChecked(std::ranges::any_of(
      toolbar.disabled_apps, [&](const settings::DisabledApp& app) { return app.id == last_app->id; }));
  // With the toolbar off the item is greyed out, yet its check mark still tells whether this
  // application is listed.
  disable->setEnabled(toolbar.enabled);
}

}  // namespace qv::app::gui
