// The tray menu through its QActions: labels, check items, ids and updates.
#include "app/gui/tray.h"

#include <QKeySequence>
#include <QMenu>

#include "app/gui/gui_fixture.h"
#include "app/gui/startup.h"

namespace qv::app::gui::test {
namespace {

class Tray : public GuiState {
 protected:
  // Turns each menu entry into one line of text, with the check mark before "(off)". The separator
  // counts as a row, so the toolbar item is row 5 and the disable item row 6.
  QStringList shown() const {
    QStringList rows;
    for (QAction* a : state().tray->menu->actions()) {
      QString row = a->isSeparator() ? QStringLiteral("---") : a->text();
      if (a->isCheckable()) row += a->isChecked() ? " [x]" : " [ ]";
      if (!a->isEnabled()) row += " (off)";
      rows << row;
    }
    return rows;
  }
};

TEST_F(Tray, MenuWithDefaultHotkeys) {
  EXPECT_EQ(shown(),
            (QStringList{"划词翻译    Ctrl+Alt+D", "截图翻译    Ctrl+Alt+S", "会议录制    Ctrl+Alt+R", "---",
                         "会议记录…", "划词工具条 [x]", "在当前应用中停用 [ ] (off)", "检查更新…", "设置…",
                         "退出 QuorVane    Ctrl+Alt+Q"}));
  std::vector<Action> actions;
  std::set<std::string> ids;
  // The separator has no entry here, so ten rows give nine actions, in menu order.
  for (const auto& [id, action] : state().menu_actions) {
    actions.push_back(action);
    ids.insert(id);
  }
  EXPECT_EQ(actions,
            (std::vector<Action>{Action::TranslateSelection, Action::Screenshot, Action::ToggleMeeting,
                                 Action::OpenMeetings, Action::ToggleToolbar, Action::DisableInCurrentApp,
                                 Action::CheckUpdates, Action::OpenSettings, Action::Quit}));
  // The set drops duplicates, so nine ids mean that no two items share one.
  EXPECT_EQ(ids.size(), 9u);
  // The hotkey is only text in the label; a shortcut on the QAction would be a second way to
  // trigger it.
  for (QAction* a : state().tray->menu->actions()) EXPECT_TRUE(a->shortcut().isEmpty());

  auto off = build_tray_menu(state().hotkeys, false);
  EXPECT_FALSE(off.items.toolbar_item->isChecked());
}

// setChecked() changes the mark without emitting triggered, while trigger() acts as a click does.
// Code that brings the mark in line with the settings must not look like a click.
TEST_F(Tray, OnlyTheUsersChoiceReachesTheChannel) {
  QAction* toolbar = state().tray_menu->toolbar_item;
  toolbar->setChecked(false);
  toolbar->setChecked(true);
  EXPECT_TRUE(tray_menu_events().drain().empty());
  toolbar->trigger();
  state().tray_menu->quit_item->trigger();
  // Ids arrive in the order of the clicks. Index 4 is ToggleToolbar and 8 is Quit, one less than
  // their menu rows because the separator is not counted.
  EXPECT_EQ(tray_menu_events().drain(),
            (std::vector<std::string>{state().menu_actions[4].first, state().menu_actions[8].first}));
}

TEST_F(Tray, LabelsWithoutHotkeys) {
  const HotkeyList none;
  EXPECT_EQ(menu_label(Action::TranslateSelection, none), "划词翻译");
  // Empty even with the hotkeys given: this action gets no label from menu_label, though its menu
  // row has a text.
  EXPECT_EQ(menu_label(Action::OpenSettings, state().hotkeys), "");
  EXPECT_EQ(startup_message(none),
            "QuorVane 已启动：未设置 划词翻译 · 未设置 截图 OCR 翻译 · 未设置 会议录制 · 未设置 "
            "退出（系统托盘也有入口）");
  EXPECT_EQ(
      startup_message(state().hotkeys),
      "QuorVane 已启动：Ctrl+Alt+D 划词翻译 · Ctrl+Alt+S 截图 OCR 翻译 · Ctrl+Alt+R 会议录制 · Ctrl+Alt+Q "
      "退出（系统托盘也有入口）");
}

TEST_F(Tray, MeetingLabelFollowsTheRecording) {
  // The elapsed time does not appear in the menu item, only the change from starting to ending.
  set_meeting_tray(true, "00:12");
  EXPECT_EQ(state().tray_menu->meeting_item->text(), QStringLiteral("结束会议录制    Ctrl+Alt+R"));
  set_meeting_tray(false, std::nullopt);
  EXPECT_EQ(state().tray_menu->meeting_item->text(), QStringLiteral("会议录制    Ctrl+Alt+R"));
}

TEST_F(Tray, ToolbarItemsFollowSettingsAndTheLastApp) {
  // The stored name differs from the one passed next: the app is matched by its id, and the label
  // shows the current name.
  state().settings.toolbar.disabled_apps = {{"org.gnome.gedit", "旧名字"}};
  refresh_toolbar_menu(platform::AppInfo{"org.gnome.gedit", "文本编辑器"});
  EXPECT_EQ(shown()[6], QStringLiteral("在「文本编辑器」中停用 [x]"));
  refresh_toolbar_menu(platform::AppInfo{"kate", "Kate"});
  EXPECT_EQ(shown()[6], QStringLiteral("在「Kate」中停用 [ ]"));
  // An "&" in a name is shown, not taken as the mark of an accelerator.
  refresh_toolbar_menu(platform::AppInfo{"rnd", "R&D 工具"});
  // Qt shows "&&" as a single "&", so the raw text holds the doubled form and is turned back
  // before comparing.
  const QString text = state().tray_menu->disable_item->text();
  EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()) << text.toStdString();
  EXPECT_EQ(QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")),
            QStringLiteral("在「R&D 工具」中停用"));

  // With the toolbar off the disable item is greyed out but still names the last app.
  state().settings.toolbar.enabled = false;
  refresh_toolbar_menu(platform::AppInfo{"kate", "Kate"});
  EXPECT_EQ(shown()[5], QStringLiteral("划词工具条 [ ]"));
  EXPECT_EQ(shown()[6], QStringLiteral("在「Kate」中停用 [ ] (off)"));

  // Without a last app the label falls back to the general wording. The toolbar is still off here;
  // the default menu test covers the same row with it on.
  refresh_toolbar_menu(std::nullopt);
  EXPECT_EQ(shown()[6], QStringLiteral("在当前应用中停用 [ ] (off)"));
}

}  // namespace
}  // namespace qv::app::gui::test
