// Turning hotkey and tray events into actions, and the actions that work on State.
#include "app/gui/pump.h"

#include <QApplication>
#include <QTimer>

#include <thread>

#include "app/gui/gui_fixture.h"
#include "app/gui/popups.h"
#include "popup/gui/card_view.h"
#include "support/gui/process_until.h"

namespace qv::app::gui::test {
namespace {

using platform::HotkeyEvent;

// Adds nothing to the shared fixture; its own type gives these tests a suite name of their own.
class Pump : public GuiState {};

// Calls collect_actions directly, so the rows check only the translation and its order: no action
// runs, and the Quit row ends nothing.
TEST_F(Pump, EventsToActions) {
  const auto d = id_of("control+alt+KeyD"), q = id_of("control+alt+KeyQ"), esc = id_of("Escape");
  const auto& items = state().menu_actions;  // 0 translate … 4 toolbar … 8 quit
  struct Case {
    const char* name;
    bool suspended;
    std::vector<HotkeyEvent> keys;
    std::vector<std::string> menu;
    std::vector<Action> expected;
  };
  // In the suspended row three presses go in and one action comes out: the chords for translating
  // and for Quit are dropped, Escape passes. In the last row the hotkey's Quit comes first, then
  // items 4 and 0 in the order they were chosen, not in menu order.
  const Case cases[] = {
      {"press and release give one action", false, {{d, true}, {d, false}}, {}, {Action::TranslateSelection}},
      {"unknown ids and items are skipped", false, {{12345, true}}, {"no-such-item"}, {}},
      {"suspended: only Escape", true, {{d, true}, {esc, true}, {q, true}}, {}, {Action::Escape}},
      {"tray choices after the hotkeys, in order",
       false,
       {{q, true}},
       {items[4].first, items[0].first},
       {Action::Quit, Action::ToggleToolbar, Action::TranslateSelection}},
  };
  for (const auto& c : cases) {
    // Set for each row because the rows share one State; the suspended row would otherwise silence
    // the hotkey in the row after it.
    state().hotkeys_suspended = c.suspended;
    EXPECT_EQ(collect_actions(state(), c.keys, c.menu), c.expected) << c.name;
  }
}

TEST_F(Pump, EmptySelectionMessageNamesTheHotkey) {
  EXPECT_EQ(empty_selection_message(state().hotkeys),
            "没有检测到选中的文字。先选中一段文字，再按 Ctrl+Alt+D。");
  // With no hotkeys at all the sentence keeps its form and names the placeholder 未设置 where the
  // chord would stand.
  EXPECT_EQ(empty_selection_message({}), "没有检测到选中的文字。先选中一段文字，再按 未设置。");
}

TEST_F(Pump, TrayToolbarChoiceTogglesSavesAndRemarks) {
  state().tray_menu->toolbar_item->trigger();
  ASSERT_TRUE(pump_step());
  EXPECT_FALSE(state().settings.toolbar.enabled);
  EXPECT_FALSE(state().tray_menu->toolbar_item->isChecked());
  // Reads the settings back from disk, which shows that the toggle was saved and not only changed
  // in memory.
  EXPECT_EQ(settings::Settings::load().toolbar.enabled, false);

  // A key release waits in the same step as the tray choice. It gives no action of its own and
  // must not keep the choice from being handled.
  state().manager->events().send({id_of("control+alt+KeyD"), false});
  state().tray_menu->toolbar_item->trigger();
  ASSERT_TRUE(pump_step());
  EXPECT_TRUE(state().settings.toolbar.enabled);
  EXPECT_TRUE(state().tray_menu->toolbar_item->isChecked());
}

// The card opens from the event loop, not inside translate_selection, so a test has to run events
// until it is there. False means that it did not come in time.
bool process_until_card() {
  return qv::test::process_until([] { return card() != nullptr; });
}

TEST_F(Pump, BlankOrUnreadableSelectionOpensTheFailureCard) {
  // The readers stand in for the desktop's selection. One succeeds with text that is blank, the
  // other fails, and both must end in the same card.
  const struct {
    const char* name;
    SelectionReader reader;
  } cases[] = {
      {"white space only, ideographic space included", [] { return Result<std::string>(" \u3000\n"); }},
      {"selection unreadable", [] { return Result<std::string>(fail("no display")); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Starts the row without a card, so that the wait below is met by the one this row opens.
    state().popup = nullptr;
    translate_selection(row.reader, std::chrono::milliseconds(0));
    ASSERT_TRUE(process_until_card());
    const popup::Popup& c = card()->card();
    EXPECT_EQ(c.title, "划词翻译");
    // The blank text a reader returned is not carried into the card.
    EXPECT_EQ(c.source, "");
    // Stops the test here if the card is in another phase, since std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<popup::Failed>(c.phase));
    EXPECT_EQ(std::get<popup::Failed>(c.phase).failure,
              popup::Failure{"没有检测到选中的文字。先选中一段文字，再按 Ctrl+Alt+D。"});
    close_popup_and_cancel_explanation();
  }
}

TEST_F(Pump, TheWatcherGetsTheMouseEventsAfterTheActions) {
  auto mouse = std::make_shared<Channel<platform::MouseEvent>>();
  // The test keeps its own pointer to the channel: it sends on it as the mouse monitor would, and
  // can look at what the watcher left there.
  selection::init(selection_host(state()), selection::Platform(platform::MouseReceiver(mouse, true)));
  const platform::MouseEvent press{platform::MouseEvent::kPress, false, true, 10, 10, 1};

  // Switching the toolbar off in the same step drops the waiting press.
  mouse->send(press);
  state().tray_menu->toolbar_item->trigger();
  ASSERT_TRUE(pump_step());
  EXPECT_EQ(selection::watcher()->presses(), 0u);
  // The press was taken off the channel, not left waiting; otherwise it would reach the watcher as
  // a stale press once the toolbar is on again.
  EXPECT_EQ(mouse->try_pop(), std::nullopt);

  // The opposite order of effects: the choice switches the toolbar on before the mouse events are
  // read, so a press sent in the same step counts.
  state().tray_menu->toolbar_item->trigger();
  mouse->send(press);
  ASSERT_TRUE(pump_step());
  EXPECT_EQ(selection::watcher()->presses(), 1u);
}

// The pump's step timer runs only while something is waiting; events from
// other threads wake it.
TEST_F(Pump, SleepsUntilAnEventWakesIt) {
  // The pump's timer is a child of this object, which is how findChild gets at it and why it goes
  // away when the test ends.
  QObject owner;
  start_pump(&owner, std::chrono::milliseconds(1));
  auto* timer = owner.findChild<QTimer*>();
  ASSERT_TRUE(timer);
  ASSERT_TRUE(qv::test::process_until([&] { return !timer->isActive(); }));  // the first step ran

  const std::string toolbar_item = state().menu_actions[4].first;
  // Joined before the wait begins, so the event is already queued from a foreign thread and the
  // captured reference outlives its use. With the timer at rest, only the wake-up can get the
  // choice handled.
  std::thread([&] { tray_menu_events().send(toolbar_item); }).join();
  ASSERT_TRUE(qv::test::process_until([] { return !state().settings.toolbar.enabled; }));
  EXPECT_TRUE(qv::test::process_until([&] { return !timer->isActive(); }));

  show_and_translate(popup::kTitleSelection, popup::Failure{"x"}, "", false, std::nullopt);
  ASSERT_TRUE(card());
  // Sends the press of the card's Escape hotkey the same way; the card closing shows that hotkey
  // events wake the pump as tray events do.
  std::thread([&] { reg->events().send({platform::hotkey_id(state().escape), true}); }).join();
  EXPECT_TRUE(qv::test::process_until([] { return card() == nullptr; }));
  EXPECT_TRUE(qv::test::process_until([&] { return !timer->isActive(); }));
}

TEST_F(Pump, StepsStayAPeriodApartAndTickWhileTheWatcherNeedsThem) {
  QObject owner;
  // With a period of an hour no step can run during the test, so whatever is sent stays queued.
  start_pump(&owner, std::chrono::hours(1));
  auto* timer = owner.findChild<QTimer*>();
  tray_menu_events().send(state().menu_actions[4].first);
  QCoreApplication::processEvents();
  // An hour is 3,600,000 ms, far above the bound of one minute. An inactive QTimer reports -1, so
  // this also proves that the timer is running.
  EXPECT_GT(timer->remainingTime(), 60'000);  // the first step still waits its period
  EXPECT_TRUE(state().settings.toolbar.enabled);

  QObject fast;
  // This watcher's channel stays empty throughout: the timer must keep running because a mouse
  // event could come, not because one is waiting. The watcher is set up before the pump starts.
  selection::init(selection_host(state()), selection::Platform(platform::MouseReceiver(
                                               std::make_shared<Channel<platform::MouseEvent>>(), true)));
  start_pump(&fast, std::chrono::milliseconds(1));
  auto* ticking = fast.findChild<QTimer*>();
  // The tray choice sent above is still queued, and this pump's short period lets it through.
  ASSERT_TRUE(qv::test::process_until([] { return !state().settings.toolbar.enabled; }));
  EXPECT_TRUE(ticking->isActive());  // a mouse monitor that can deliver keeps the steps coming
}

TEST_F(Pump, NoStateNoStep) {
  // Takes the State away, as before start-up or after the end; a step must then report false
  // without reaching for it.
  install_state(nullptr);
  EXPECT_FALSE(pump_step());
}

}  // namespace
}  // namespace qv::app::gui::test
