// Key capture on the hotkeys page, driven by Qt key events that carry the
// X11 key codes of the keys pressed.
#include <QAction>
#include <QPushButton>

#include "settings_window/window_fixture.h"

// Qt's own route for a key press to the shortcut map (exported by QtGui; the
// test library calls it the same way).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text = QString(), bool autorep = false,
                                               ushort count = 1);

namespace qv::settings_window::test {
namespace {

// X11 key codes (evdev + 8).
constexpr quint32 kCtrlL = 37, kAltL = 64, kEsc = 9, kTab = 23, kK = 45, kQ = 24, kDigit1 = 10, kF5 = 71,
                  kUnknown = 250;

// One simulated key press. The scan code is kept beside the Qt key because the two can disagree:
// with Shift held, the 1 key arrives as Key_Exclam but still carries code 10, and that code is
// what lets the capture record Digit1.
struct Key {
  int qt_key;
  Qt::KeyboardModifiers mods;
  quint32 scan;
  bool repeat = false;
};

constexpr auto kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;

// Opens the window on the hotkeys page for each test and plays key presses into it. The tests then
// compare four places that have to agree: the capture state, the row's labels, the stored settings
// and the registrar's list of registered ids.
class CaptureTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    open_window();
    // The page has to be the current one: row_error() asks for visibility relative to the window,
    // and a label on a hidden page would read as no error.
    window()->show_page("快捷键");
  }

  // One press as the platform delivers it: the shortcut override first, then the key.
  void press(const Key& k) {
    // Without a focused widget the window itself receives the events, so a press has a receiver in
    // either case.
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : window();
    QKeyEvent over(QEvent::ShortcutOverride, k.qt_key, k.mods, k.scan, 0, 0, {}, k.repeat);
    QApplication::sendEvent(to, &over);
    // Qt creates a ShortcutOverride event as ignored, so it is accepted here only if a receiver
    // claimed the key. An unclaimed key gets no KeyPress from this helper, which is why a press on
    // an idle page leaves the capture code alone.
    if (over.isAccepted()) {
      QKeyEvent down(QEvent::KeyPress, k.qt_key, k.mods, k.scan, 0, 0, {}, k.repeat);
      QApplication::sendEvent(to, &down);
    }
  }
  QString hotkey_text(int code) { return text_of("hotkey-" + QString::number(code)); }
  // Gives an empty string both for a hidden label and for a visible one without text, so the
  // tables can write "" for no error.
  QString row_error(int code) {
    auto* l = find<QLabel>("hotkey-error-" + QString::number(code));
    return l->isVisibleTo(window()) ? l->text() : QString();
  }
};

// Runs each key sequence against row 0, whose default is Ctrl+Alt+D. Two kinds of refusal differ:
// a missing modifier or an unusable key leaves the row capturing for another try, while a
// combination that belongs to another action ends the capture and keeps the old hotkey.
TEST_F(CaptureTest, KeysWhileATranslateRowCaptures) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    bool still_capturing;
    const char* error;
    const char* stored;  // the translate hotkey saved afterwards
    // The label's form of the same hotkey. Its modifier order differs from the stored one:
    // shift+control+Digit1 is shown as Ctrl+Shift+1.
    const char* shown;
  };
  const Case cases[] = {
      {"a bare modifier is no key",
       {{Qt::Key_Control, Qt::ControlModifier, kCtrlL}},
       true,
       "",
       "control+alt+KeyD",
       "Ctrl+Alt+D"},
      {"ctrl alt k assigns",
       {{Qt::Key_Control, Qt::ControlModifier, kCtrlL}, {Qt::Key_K, kCtrlAlt, kK}},
       false,
       "",
       "control+alt+KeyK",
       "Ctrl+Alt+K"},
      {"shift 1 records the digit, not the character",
       {{Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, kDigit1}},
       false,
       "",
       "shift+control+Digit1",
       "Ctrl+Shift+1"},
      {"super with a function key",
       {{Qt::Key_F5, Qt::ShiftModifier | Qt::MetaModifier, kF5}},
       false,
       "",
       "shift+super+F5",
       "Shift+Super+F5"},
      {"a key without modifier asks for one",
       {{Qt::Key_K, {}, kK}},
       true,
       "需要至少一个修饰键（Ctrl / Alt / Shift / Win）",
       "control+alt+KeyD",
       "Ctrl+Alt+D"},
      {"tab is taken by the capture",
       {{Qt::Key_Tab, {}, kTab}},
       true,
       "需要至少一个修饰键（Ctrl / Alt / Shift / Win）",
       "control+alt+KeyD",
       "Ctrl+Alt+D"},
      {"a key no hotkey can use",
       {{Qt::Key_unknown, Qt::ControlModifier, kUnknown}},
       true,
       "这个按键不能设成快捷键",
       "control+alt+KeyD",
       "Ctrl+Alt+D"},
      {"another action's hotkey",
       {{Qt::Key_Q, kCtrlAlt, kQ}},
       false,
       "这个快捷键已经用在别的功能上",
       "control+alt+KeyD",
       "Ctrl+Alt+D"},
      {"escape cancels",
       {{Qt::Key_K, {}, kK}, {Qt::Key_Escape, {}, kEsc}},
       false,
       "",
       "control+alt+KeyD",
       "Ctrl+Alt+D"},
      {"shift escape cancels too",
       {{Qt::Key_Escape, Qt::ShiftModifier, kEsc}},
       false,
       "",
       "control+alt+KeyD",
       "Ctrl+Alt+D"},
      {"a repeated press makes no attempt",
       {{Qt::Key_K, kCtrlAlt, kK, true}},
       true,
       "",
       "control+alt+KeyD",
       "Ctrl+Alt+D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one window, and an earlier one may have assigned Ctrl+Alt+K. Settings and
    // registrations both go back to the defaults before the next row of the table; a false result
    // from the restore is the success case.
    app::gui::state().settings.hotkeys = {};
    ASSERT_FALSE(window()->host().restore_default_hotkeys());
    click("record-0");
    // Starting a capture releases the registered hotkeys. Otherwise pressing a combination already
    // in use would trigger its action instead of reaching the row.
    ASSERT_TRUE(reg->registered.empty());
    // Each press meets the state left by the one before. In "escape cancels", the bare K first
    // puts up the modifier error, and Escape then has to remove it as well as end the capture.
    for (const Key& k : c.keys) press(k);
    EXPECT_EQ(window()->capture().has_value(), c.still_capturing);
    EXPECT_EQ(row_error(0), QString::fromUtf8(c.error));
    EXPECT_EQ(app::gui::state().settings.hotkeys.translate_selection, c.stored);
    EXPECT_EQ(hotkey_text(0), QString::fromUtf8(c.shown));
    EXPECT_EQ(find<QPushButton>("record-0")->text(), c.still_capturing ? "请按下新的快捷键…" : "修改");
    // The registrations come back exactly when the capture ends, whether it ended by success,
    // conflict or cancel.
    EXPECT_EQ(reg->registered.empty(), c.still_capturing);
    // Leaves the row idle for the next case. Escape is suitable because it changes no stored
    // hotkey.
    if (c.still_capturing) press({Qt::Key_Escape, {}, kEsc});
  }
}

TEST_F(CaptureTest, AHotkeyTakenElsewhereIsRefusedAndTheOldOneStays) {
  // Makes the fake registrar treat this id as held by another program, so the conflict shows up at
  // registration and not in the comparison with the app's own hotkeys.
  reg->taken.insert(app::gui::test::id_of("control+alt+KeyK"));
  click("record-8");
  press({Qt::Key_K, kCtrlAlt, kK});
  EXPECT_EQ(row_error(8), "注册失败，这个快捷键可能被其他应用占用");
  EXPECT_EQ(hotkey_text(8), "Ctrl+Alt+R");
  // The capture had emptied the registrar, so a refused attempt must put back the whole default
  // set and not just the row's old hotkey.
  EXPECT_EQ(reg->registered, default_ids());
}

TEST_F(CaptureTest, ShortcutsAndMnemonicsDoNotFireWhileCapturing) {
  auto* action = new QAction(window());
  // The action uses the very combination that is recorded below, so a leak would raise the
  // counter.
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
  window()->addAction(action);
  int fired = 0;
  QObject::connect(action, &QAction::triggered, [&] { ++fired; });
  // A shortcut with the default window context matches only while its window is active. Without
  // this wait the zero count below could come from an inactive window.
  window()->activateWindow();
  ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == window(); }));

  click("record-0");
  // Qt offers the override first and returns false as soon as a receiver accepts it, without
  // asking the shortcut map. No KeyPress follows, so the capture is still open for the full press
  // below.
  EXPECT_FALSE(qt_sendShortcutOverrideEvent(window(), 0, Qt::Key_K, kCtrlAlt));
  press({Qt::Key_K, kCtrlAlt, kK});
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(app::gui::state().settings.hotkeys.translate_selection, "control+alt+KeyK");

  // Idle again: the shortcut works and keys reach the window's controls.
  EXPECT_TRUE(qt_sendShortcutOverrideEvent(window(), 0, Qt::Key_K, kCtrlAlt));
  // Shows that the action was able to fire all along, which gives the earlier count of zero its
  // meaning.
  EXPECT_EQ(fired, 1);
}

TEST_F(CaptureTest, AnotherRowTakesOverTheCaptureAndClearsTheError) {
  click("record-0");
  // A key without modifier leaves row 0 with an error and still capturing, so the next click has
  // both to take over.
  press({Qt::Key_K, {}, kK});
  EXPECT_FALSE(row_error(0).isEmpty());
  click("record-1");
  EXPECT_EQ(window()->capture(), std::optional(HotkeyAction::Screenshot));
  EXPECT_TRUE(row_error(0).isEmpty());
  EXPECT_EQ(find<QPushButton>("record-0")->text(), "修改");
  click("record-1");  // again: stays capturing
  EXPECT_EQ(window()->capture(), std::optional(HotkeyAction::Screenshot));
}

TEST_F(CaptureTest, RestoreDefaults) {
  click("record-0");
  press({Qt::Key_K, kCtrlAlt, kK});
  // Leaves a capture open in another row, so the restore has to end it as well as undo the new
  // hotkey of row 0.
  click("record-3");
  click("restore-hotkeys");
  EXPECT_FALSE(window()->capture());
  EXPECT_EQ(hotkey_text(0), "Ctrl+Alt+D");
  EXPECT_EQ(saved().hotkeys, settings::Hotkeys{});

  press({Qt::Key_K, {}, kK});  // idle: no capture, no error
  EXPECT_TRUE(row_error(0).isEmpty());

  click("record-0");
  press({Qt::Key_K, kCtrlAlt, kK});
  // With one default unavailable the restore must fail as a whole: row 0 keeps Ctrl+Alt+K, the
  // message goes to the page's general error line, and the hotkeys do not stay suspended.
  reg->taken.insert(app::gui::test::id_of("control+alt+KeyS"));
  click("restore-hotkeys");
  EXPECT_EQ(text_of("hotkey-error"), "无法恢复默认快捷键，可能被其他应用占用");
  EXPECT_EQ(hotkey_text(0), "Ctrl+Alt+K");
  EXPECT_FALSE(app::gui::state().hotkeys_suspended);
}

TEST_F(CaptureTest, ARowWithoutHotkeyReadsUnset) {
  auto& list = app::gui::state().hotkeys;
  // Removes the entry from the app's live list, not from the settings. The row must follow that
  // list after the refresh.
  std::erase_if(list, [](const auto& p) { return p.second == app::gui::Action::Quit; });
  window()->refresh();
  EXPECT_EQ(hotkey_text(3), "未设置");
}

}  // namespace
}  // namespace qv::settings_window::test
