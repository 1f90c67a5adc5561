// The translate-selection road under the real X display: the global hotkey, the
// selection read from another window, the translation against the fake service
// and the card; Escape closes it.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/popups.h"
#include "app/gui/pump.h"
#include "app/gui/state.h"
#include "fakes/defaults.h"
#include "fakes/fake_services.h"
#include "popup/gui/card_view.h"
#include "support/gui/editor.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"
#include "support/x11_clipboard.h"

namespace qv::app::gui {
namespace {

using namespace std::chrono_literals;

using test::process_until;

// Null when no popup is open and also when the open popup is of another kind, so each wait below
// tests card() before reading its phase.
popup::gui::CardView* card() { return qobject_cast<popup::gui::CardView*>(state().popup.data()); }

// Only the translation service is faked; keys, focus and selections go through the X server, so
// the tests wait on conditions where the server or another process has to act first.
class TranslateRoadX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    test::add_translation_defaults(fake_);
    fake_.use_as_endpoints();

    auto manager = platform::create_x11_hotkey_registrar();
    ASSERT_TRUE(manager) << error_chain(manager.error());
    auto s = make_state();
    s->manager = std::move(*manager);
    s->hotkeys = hotkey_list(s->settings.hotkeys);
    s->escape = escape_hotkey();
    s->hotkeys_suspended = true;
    // After the move s is empty, so everything from here on goes through state().
    install_state(std::move(s));
    ensure_registered(state());
    start_pump(&pump_owner_);

    edit_.setText(QStringLiteral("hello world"));
    edit_.show();
    // show() only asks for a window: windowHandle() is null until the native window exists, and
    // activating it before it is on screen may have no effect.
    ASSERT_TRUE(process_until([&] { return edit_.windowHandle() && edit_.windowHandle()->isExposed(); }));
    edit_.activateWindow();
    edit_.setFocus();
    // xdotool types into the window with the X focus, so no test may start before the line edit
    // really has it.
    ASSERT_TRUE(process_until([&] { return QApplication::focusWidget() == &edit_; }));
  }

  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, and then there may be no state to
    // clean up.
    if (state_installed()) {
      if (state().popup) close_popup_and_cancel_explanation();
      // The X server allows one client to grab a key combination at a time, so the grabs are given
      // back for the next test. A failure here is ignored, as a hotkey may not be registered.
      for (const auto& [hotkey, action] : state().hotkeys) (void)state().manager->unregister_hotkey(hotkey);
      (void)state().manager->unregister_hotkey(state().escape);
    }
    // The condition is never true, so this turns the event loop for the full 300 ms and lets
    // queued work finish while the state still exists.
    process_until([] { return false; }, 300ms);
    install_state(nullptr);
  }

  // Blocks until xdotool exits, with no Qt events handled meanwhile; the effect shows only in the
  // process_until that follows. A failed assertion leaves this helper, not the calling test.
  static void press(const char* keys) {
    ASSERT_EQ(std::system((std::string("xdotool key ") + keys).c_str()), 0);
  }

  test::TempHome home_;
  test::FakeServices fake_;
  QObject pump_owner_;
  QLineEdit edit_;
};

TEST_F(TranslateRoadX11, HotkeyOpensTheTranslatedCardAndEscapeClosesIt) {
  edit_.selectAll();
  press("ctrl+alt+d");
  // A card may exist while it is still waiting for its translation, so its existence alone is not
  // enough.
  ASSERT_TRUE(
      process_until([] { return card() && std::holds_alternative<popup::Done>(card()->card().phase); }));
  EXPECT_EQ(std::get<popup::Done>(card()->card().phase).text, "[zh] hello world");
  EXPECT_EQ(card()->card().source, "hello world");
  // The phase can be Done before the window is on screen, and the focus check below means
  // something only once it is.
  ASSERT_TRUE(process_until([] { return card()->windowHandle() && card()->windowHandle()->isExposed(); }));
  EXPECT_EQ(card()->findChild<QTextBrowser*>("translation")->toPlainText(), "[zh] hello world");
  // The card opened without taking the focus from the window holding the selection.
  EXPECT_EQ(QApplication::focusWidget(), &edit_);
  // Escape is held only while a card is open; the check after closing expects it to be given back.
  EXPECT_TRUE(state().escape_registered);

  press("Escape");
  ASSERT_TRUE(process_until([] { return !state().popup; }));
  EXPECT_FALSE(state().escape_registered);
}

TEST_F(TranslateRoadX11, NothingSelectedShowsTheFailureNamingTheHotkey) {
  edit_.deselect();
  press("ctrl+alt+d");
  // Waits only for the card to exist, then expects Failed at once: with nothing to translate, the
  // card must not be seen waiting first.
  ASSERT_TRUE(process_until([] { return card() != nullptr; }));
  const auto* failed = std::get_if<popup::Failed>(&card()->card().phase);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure.message, "没有检测到选中的文字。先选中一段文字，再按 Ctrl+Alt+D。");
  EXPECT_TRUE(fake_.requests_to("/trn/v1/text/translation").empty());

  press("Escape");
  ASSERT_TRUE(process_until([] { return !state().popup; }));
}

// People hold a chord 100 to 300 ms and longer; the key grab holds as long as
// its key is down, and would take the copy keys for itself. Whatever the
// toolkit of the focused window and however long the chord is held, the copy
// reaches it.
TEST_F(TranslateRoadX11, CopiesHoweverLongTheChordIsHeld) {
  const struct {
    const char* name;
    // Arguments for a single xdotool run, which keeps the keys down through its own sleep.
    const char* xdotool;
  } holds[] = {
      {"a quick press", "key ctrl+alt+d"},
      {"held 0.4 s", "keydown ctrl+alt+d sleep 0.4 keyup ctrl+alt+d"},
      {"held 1 s", "keydown ctrl+alt+d sleep 1 keyup ctrl+alt+d"},
  };
  // Qt comes first because its round uses edit_, which still has the focus from SetUp.
  const struct {
    const char* name;
    std::optional<test::Editor::Kit> kit;  // none: a Qt line edit
  } editors[] = {{"Qt", std::nullopt}, {"GTK", test::Editor::Kit::Gtk}, {"Tk", test::Editor::Kit::Tk}};

  for (const auto& editor : editors) {
    SCOPED_TRACE(editor.name);
    // The text differs per editor, so a copy left from the round before cannot pass: GTK must give
    // "[zh] hello from GTK".
    const QString text = QStringLiteral("hello from %1").arg(QString::fromLatin1(editor.name));
    std::unique_ptr<test::Editor> other;
    if (editor.kit) {
      other = std::make_unique<test::Editor>(*editor.kit, text);
      ASSERT_TRUE(other->ready());
    } else {
      edit_.setText(text);
      edit_.selectAll();
    }
    for (const auto& hold : holds) {
      SCOPED_TRACE(hold.name);
      // Runs beside the event loop, unlike press(), which would stop the UI thread for as long as
      // the chord is held.
      QProcess chord;
      chord.start(QStringLiteral("xdotool"), QProcess::splitCommand(QString::fromLatin1(hold.xdotool)));
      // The keys must be up again before Escape is sent. Any phase but Waiting ends the wait, so a
      // failed card is reported below instead of running into the timeout.
      ASSERT_TRUE(process_until([&] {
        return chord.state() == QProcess::NotRunning && card() &&
               !std::holds_alternative<popup::Waiting>(card()->card().phase);
      }));
      const auto* done = std::get_if<popup::Done>(&card()->card().phase);
      EXPECT_NE(done, nullptr) << "the card failed: nothing was copied";
      if (done) {
        EXPECT_EQ(done->text, "[zh] " + text.toStdString());
      }

      // The card has to go before the next hold, or the next wait would be met by the old one.
      press("Escape");
      ASSERT_TRUE(process_until([] { return !state().popup; }));
    }
  }
}

// A slow clipboard owner delays the card while its clipboard is saved, never
// the windows: the UI thread keeps turning, and the clipboard comes back.
TEST_F(TranslateRoadX11, ASlowClipboardOwnerDelaysTheCardNotTheUi) {
  const test::ClipContents old = {{"UTF8_STRING", "old"}, {"text/html", "<b>old</b>"}};
  auto owner = std::make_unique<test::ClipboardOwner>(old, 700ms);
  edit_.selectAll();

  using Clock = std::chrono::steady_clock;
  auto last_tick = Clock::now();
  Clock::duration longest_gap{};
  // Declared after the variables its handler captures by reference, so it is destroyed before
  // them.
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    longest_gap = std::max(longest_gap, Clock::now() - last_tick);
    last_tick = Clock::now();
  });
  ticks.start(10);
  const auto pressed = Clock::now();
  press("ctrl+alt+d");
  ASSERT_TRUE(
      process_until([] { return card() && std::holds_alternative<popup::Done>(card()->card().phase); }));
  // Three answers of 700 ms take 2100 ms, which leaves 100 ms of margin.
  EXPECT_GT(Clock::now() - pressed, 2000ms) << "three answers of 0.7 s came first";
  // A UI thread blocked on even one 700 ms answer would hold back the 10 ms timer past this limit.
  EXPECT_LT(longest_gap, 500ms);
  EXPECT_EQ(std::get<popup::Done>(card()->card().phase).text, "[zh] hello world");

  // With this owner gone, what is read next cannot be its own answer; it has to be the restored
  // contents, in both formats.
  owner.reset();
  EXPECT_EQ(test::read_clipboard(), old);
}

}  // namespace
}  // namespace qv::app::gui
