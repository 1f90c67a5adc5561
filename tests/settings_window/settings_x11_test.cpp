// The settings window under the real X display with the real hotkey
// registrar: reached from the tray menu's item, a language saved, and a hotkey
// recorded from keys that xdotool sends, which then works for the whole display.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWindow>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/popups.h"
#include "app/gui/state.h"
#include "app/gui/tray.h"
#include "app/gui/x11_fixture.h"
#include "settings_window/settings_window.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::settings_window {
namespace {

using namespace std::chrono_literals;

using test::process_until;

void press(const char* keys) { ASSERT_EQ(std::system((std::string("xdotool key ") + keys).c_str()), 0); }

class SettingsX11 : public app::gui::test::X11AppTest {
 protected:
  void TearDown() override {
    delete app::gui::state().settings_window.data();
    if (app::gui::state().popup) app::gui::close_popup_and_cancel_explanation();
    X11AppTest::TearDown();
  }

  SettingsWindow* window() { return qobject_cast<SettingsWindow*>(app::gui::state().settings_window.data()); }

  // Opens the window the way a user does: the tray menu's item.
  void open_from_tray() {
    QAction* item = nullptr;
    for (QAction* a : app::gui::state().tray->menu->actions())
      if (a->text() == "设置…") item = a;
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_TRUE(process_until(
        [&] { return window() && window()->windowHandle() && window()->windowHandle()->isExposed(); }));
    window()->activateWindow();
    ASSERT_TRUE(process_until([&] { return QApplication::activeWindow() == window(); }));
  }
};

TEST_F(SettingsX11, TrayItemOpensTheWindowAndALanguageChoiceIsSaved) {
  open_from_tray();
  window()->show_page("翻译");
  auto* box = window()->findChild<QComboBox*>("primary-language");
  ASSERT_NE(box, nullptr);
  const int ja = box->findData("ja");
  box->setCurrentIndex(ja);
  emit box->activated(ja);
  const std::string file = test::read_text(home_.app_dir() / "settings.json");
  EXPECT_NE(file.find(R"("primary_language": "ja")"), std::string::npos) << file;
}

TEST_F(SettingsX11, KeysFromTheKeyboardBecomeTheHotkey) {
  open_from_tray();
  window()->show_page("快捷键");
  auto* record = window()->findChild<QPushButton*>("record-0");
  ASSERT_NE(record, nullptr);
  record->click();
  ASSERT_TRUE(app::gui::state().hotkeys_suspended);

  press("Tab");  // taken by the capture: asks for a modifier
  ASSERT_TRUE(process_until([&] { return window()->hotkey_error().has_value(); }));
  EXPECT_EQ(window()->hotkey_error()->message, "需要至少一个修饰键（Ctrl / Alt / Shift / Win）");

  press("ctrl+shift+1");  // the digit key, whatever character Shift puts on it
  ASSERT_TRUE(process_until([&] { return !window()->capture().has_value(); }));
  EXPECT_FALSE(window()->hotkey_error().has_value());
  EXPECT_EQ(app::gui::state().settings.hotkeys.translate_selection, "shift+control+Digit1");
  EXPECT_EQ(window()->findChild<QLabel*>("hotkey-0")->text(), "Ctrl+Shift+1");

  // The new combination is grabbed for the whole display now: it translates
  // the (empty) selection, which opens a card naming the hotkey.
  press("ctrl+shift+1");
  EXPECT_TRUE(process_until([] { return !app::gui::state().popup.isNull(); }));
}

}  // namespace
}  // namespace qv::settings_window
