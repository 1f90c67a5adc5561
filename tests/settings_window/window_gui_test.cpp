// The settings window's frame, the general, translation and toolbar pages:
// opening, write-through saving and refreshing in place.
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include "platform/linux/autostart.h"
#include "settings_window/detail/ui.h"
#include "settings_window/window_fixture.h"

namespace qv::settings_window::test {
namespace {

namespace fs = std::filesystem;

// The second open_window must hand back the first window instead of building another. The count
// over topLevelWidgets backs up the pointer comparison, and the title list fixes the order of the
// pages as well as their names.
TEST_F(WindowTest, OpensOneWindowWithTheEightPages) {
  SettingsWindow* first = open_window();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), "QuorVane 设置");
  EXPECT_EQ(first->size(), QSize(760, 560));
  EXPECT_EQ(first->minimumSize(), QSize(640, 440));
  EXPECT_NE(first->findChild<QWidget*>("quor-settings"), nullptr);
  EXPECT_EQ(first->page_titles(),
            QStringList({"通用", "翻译", "划词工具条", "会议录制", "快捷键", "Tovix", "AI", "关于"}));
  EXPECT_EQ(open_window(), first);
  EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
}

// The two pointers are not compared, because the allocator may give the second window the address
// of the deleted one. Being visible is what shows that the opening did not stop at a stale window.
TEST_F(WindowTest, AClosedWindowIsReplacedAtTheNextOpening) {
  SettingsWindow* first = open_window();
  delete first;  // gone without its close hook
  SettingsWindow* second = open_window();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isVisible());
}

TEST_F(WindowTest, ClosingWhileCapturingRegistersTheHotkeysAgain) {
  open_window();
  // Capturing a shortcut first takes the program's hotkeys away, hence the empty list. Closing in
  // the middle of it has to bring back the full default set and clear the suspended flag.
  click("record-0");
  EXPECT_TRUE(reg->registered.empty());
  window()->close();
  QApplication::processEvents();
  EXPECT_EQ(reg->registered, default_ids());
  EXPECT_FALSE(app::gui::state().hotkeys_suspended);
  EXPECT_EQ(app::gui::state().settings_window, nullptr);
}

TEST_F(WindowTest, LanguagesSaveAtOnceAndSwap) {
  open_window();
  struct Case {
    const char* name;
    const char* dropdown;
    const char* value;
    const char* primary;
    const char* secondary;
  };
  // The cases run in order on one window, each starting where the last one ended. From zh/en,
  // choosing en as primary gives en/zh; zh-Hant as secondary gives en/zh-Hant; en as secondary
  // then pushes zh-Hant over to primary. Reordering them changes the expected values.
  const Case cases[] = {
      {"primary takes the secondary's language: swap", "primary-language", "en", "en", "zh"},
      {"a different code is kept beside the other", "secondary-language", "zh-Hant", "en", "zh-Hant"},
      {"secondary takes the primary's: swap back", "secondary-language", "en", "zh-Hant", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    choose(c.dropdown, c.value);
    EXPECT_EQ(saved().primary_language, c.primary);
    EXPECT_EQ(saved().secondary_language, c.secondary);
    // Both dropdowns are read, since a swap also has to move the one the user did not touch.
    EXPECT_EQ(find<QComboBox>("primary-language")->currentData().toString(), c.primary);
    EXPECT_EQ(find<QComboBox>("secondary-language")->currentData().toString(), c.secondary);
  }
}

TEST_F(WindowTest, NothingIsSavedWhenNothingChanged) {
  open_window();
  app::gui::state().settings.tovix_token = "abc";
  // With the file gone, any save at all would create it again, so its absence at the end proves
  // that nothing was written.
  fs::remove(settings_file());
  // zh is already the current value. The helper emits activated itself, so the handler runs even
  // though the index stays the same.
  choose("primary-language", "zh");
  find<QLineEdit>("token-input")->setText("abc");  // from code: no handler
  window()->refresh();
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(WindowTest, AutostartFollowsTheEntryFile) {
  open_window();
  auto* sw = find<QAbstractButton>("autostart");
  const fs::path entry = *platform::autostart_file();
  sw->click();
  EXPECT_TRUE(fs::exists(entry));
  sw->click();
  EXPECT_FALSE(fs::exists(entry));

  // The folder that should hold the entry is replaced by a plain file, so the entry cannot be
  // created there. Its own parent has to exist first for that file to be written.
  fs::create_directories(entry.parent_path().parent_path());
  fs::remove_all(entry.parent_path());
  qv::test::write_text(entry.parent_path(), "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  sw->click();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind("设置开机启动失败：", 0), 0u) << err;
  // The click had turned the switch on; after the failure it must again show the real state, which
  // is off.
  EXPECT_FALSE(sw->isChecked());
}

TEST_F(WindowTest, RefreshKeepsRowsTypedTextAndOpenDropdowns) {
  open_window();
  window()->show_page("划词工具条");
  // The pointer is kept to compare after the refreshes: the same address means the row was updated
  // in place and not rebuilt.
  QWidget* row_switch = find("enabled-2");
  auto* search = find<QLineEdit>("model-search");
  search->setText("half-typ");
  auto* token = find<QLineEdit>("token-input");
  token->setFocus();
  token->insert("typed");
  auto* box = find<QComboBox>("primary-language");
  window()->show_page("翻译");
  box->showPopup();

  // The file changes on disk; the window keeps showing the program's settings.
  qv::test::write_text(settings_file(), R"({"primary_language": "ja"})");
  window()->refresh();
  window()->refresh();

  EXPECT_EQ(find("enabled-2"), row_switch);
  EXPECT_EQ(search->text(), "half-typ");
  EXPECT_EQ(token->text(), "typed");
  EXPECT_TRUE(box->view()->isVisible());
  // The file says ja by now, so zh here shows that refresh did not read it back.
  EXPECT_EQ(box->currentData().toString(), "zh");
  box->hidePopup();
}

TEST_F(WindowTest, ToolbarButtonsMoveAndSwitch) {
  open_window();
  // Drops whatever the opening recorded, so that the list checked at the end comes from the two
  // clicks alone.
  host.calls.clear();
  EXPECT_FALSE(find<QPushButton>("up-0")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("down-4")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("down-0")->isEnabled());
  // Moves the third row up by one: Copy goes from index 2 to 1 and Explain from 1 to 2. Each of
  // the two clicks then adds its own hide and sync, in that order.
  click("up-2");
  click("enabled-4");
  const auto buttons = saved().toolbar.buttons;
  ASSERT_EQ(buttons.size(), 5u);
  EXPECT_EQ(buttons[1].action, settings::ToolbarAction::Copy);
  EXPECT_EQ(buttons[2].action, settings::ToolbarAction::Explain);
  EXPECT_FALSE(buttons[4].enabled);
  EXPECT_FALSE(find<QAbstractButton>("enabled-4")->isChecked());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hide", "sync", "hide", "sync"}));
}

// The error line of the page on show, empty when none is.
QString shown_page_error(SettingsWindow* w) {
  QApplication::processEvents();
  // Several pages can carry a label of this name. isHidden tells whether the label itself was
  // hidden, and the parent's visibility tells whether its page is in front.
  for (QLabel* l : w->findChildren<QLabel*>("page-error"))
    if (!l->isHidden() && l->parentWidget()->isVisible()) return l->text();
  return {};
}

TEST_F(WindowTest, AFailedSaveShowsOnThePageAndTheControlGoesBack) {
  open_window();
  window()->show_page("划词工具条");
  click("toolbar-enabled");  // a first file to keep
  host.calls.clear();
  const std::string before = qv::test::read_text(home.app_dir() / "settings.json");
  // A folder at the temporary name makes every save fail, as a full disk does.
  fs::create_directories(home.app_dir() / "settings.json.tmp" / "x");
  ::testing::internal::CaptureStderr();
  // The first click saved the toolbar as off, so this one asks for on. The switch, the settings in
  // memory and the file must all stay at off.
  click("toolbar-enabled");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::StartsWith("无法保存设置："));
  EXPECT_TRUE(shown_page_error(window()).startsWith("无法保存设置："))
      << shown_page_error(window()).toStdString();
  EXPECT_FALSE(find<QAbstractButton>("toolbar-enabled")->isChecked());
  EXPECT_FALSE(app::gui::state().settings.toolbar.enabled);
  EXPECT_EQ(qv::test::read_text(home.app_dir() / "settings.json"), before);
  EXPECT_TRUE(host.calls.empty());  // nothing follows a change that was not saved

  // The folder is not empty, so it takes remove_all. The same click then succeeds, and the error
  // line goes away with it.
  fs::remove_all(home.app_dir() / "settings.json.tmp");
  click("toolbar-enabled");
  EXPECT_TRUE(saved().toolbar.enabled);
  EXPECT_TRUE(find<QAbstractButton>("toolbar-enabled")->isChecked());
  EXPECT_EQ(shown_page_error(window()), "");
}

TEST_F(WindowTest, AnUnreadableSettingsFileIsKeptWholeAtTheFirstChange) {
  // The day count is beyond 2147483647, the largest 32-bit int, while the token beside it is well
  // formed. The copy must hold both, byte for byte.
  const std::string old = R"({"tovix_token": "tok", "meeting": {"keep_records_days": 99999999999}})";
  qv::test::write_text(home.app_dir() / "settings.json", old);
  open_window();
  window()->show_page("划词工具条");
  ::testing::internal::CaptureStderr();
  click("toolbar-enabled");
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(home.app_dir()))
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u) << err;
  EXPECT_EQ(qv::test::read_text(kept[0]), old);
  // Capturing began after the window opened, so the message naming the kept file has to come from
  // the click.
  EXPECT_NE(err.find(kept[0].string()), std::string::npos) << err;
  EXPECT_FALSE(saved().toolbar.enabled);
}

TEST_F(WindowTest, ToolbarSwitchTurnsTheTrayItemOff) {
  open_window();
  click("toolbar-enabled");
  EXPECT_FALSE(saved().toolbar.enabled);
  // Only the window was clicked; the tray's check mark has to follow the saved setting.
  EXPECT_FALSE(app::gui::state().tray_menu->toolbar_item->isChecked());
}

TEST_F(WindowTest, DisabledApplications) {
  host.last = platform::AppInfo{"com.app.b", "B 应用"};
  // The id "a" is listed twice under different names, to show that enabling goes by id. Removing
  // row 0 later leaves x and com.app.b.
  app::gui::state().settings.toolbar.disabled_apps = {{"a", "A"}, {"x", "X"}, {"a", "A 2"}};
  open_window();
  EXPECT_EQ(find<QPushButton>("disable-last-app")->text(), "在「B 应用」中停用");
  click("disable-last-app");
  EXPECT_EQ(saved().toolbar.disabled_apps.back(), (settings::DisabledApp{"com.app.b", "B 应用"}));
  EXPECT_FALSE(shown("disable-last-app"));  // now in the list
  EXPECT_EQ(host.calls.back(), "relabel");

  click("enable-app-0");  // every entry with id "a"
  EXPECT_EQ(saved().toolbar.disabled_apps,
            (std::vector<settings::DisabledApp>{{"x", "X"}, {"com.app.b", "B 应用"}}));

  // The list is emptied behind the window's back, so the placeholder text can only appear through
  // refresh.
  app::gui::state().settings.toolbar.disabled_apps.clear();
  host.last.reset();
  window()->refresh();
  EXPECT_TRUE(shown_text("还没有。所有应用里都会显示工具条。"));
}

TEST_F(WindowTest, TheThemeFollowsTheDesktopAtTheNextRefresh) {
  open_window();
  const QColor light = window()->palette().color(QPalette::Window);
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x1F1F21));
  QApplication::setPalette(dark);
  window()->refresh();
  EXPECT_EQ(window()->palette().color(QPalette::Window), detail::theme().background);
  EXPECT_NE(window()->palette().color(QPalette::Window), light);
  // The palette belongs to the whole application and would leak into later tests. The EXPECT
  // checks above do not return on failure, so this line is still reached.
  QApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace qv::settings_window::test
