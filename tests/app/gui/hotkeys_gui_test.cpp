// Reassigning, restoring and suspending the hotkeys, and the Escape rule.
#include "app/gui/hotkeys.h"

#include <QWidget>

#include "app/gui/gui_fixture.h"

namespace qv::app::gui::test {
namespace {

using ::testing::HasSubstr;

class Hotkeys : public GuiState {};

TEST_F(Hotkeys, RefusedAssignmentsKeepEverythingRegisteredAndUnsaved) {
  struct Case {
    const char* name;
    Action action;
    const char* hotkey;
    const char* error;
  };
  // control+alt+KeyS is the default of another action. control+alt+KeyX is free, so in the last
  // two rows the refusal can only come from the action itself.
  const Case cases[] = {
      {"combination of another action", Action::TranslateSelection, "control+alt+KeyS",
       "这个快捷键已经用在别的功能上"},
      {"settings has no hotkey", Action::OpenSettings, "control+alt+KeyX", "这个功能不能改快捷键"},
      {"Escape is fixed", Action::Escape, "control+alt+KeyX", "这个功能不能改快捷键"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    begin_hotkey_capture();  // the settings window's capture suspends them first
    auto r = assign_hotkey(c.action, parse_hotkey(c.hotkey, c.hotkey));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    // The capture had unregistered everything, so finding the default set here proves that the
    // refusal also registered it again.
    EXPECT_EQ(reg->registered, default_ids());
    EXPECT_FALSE(state().hotkeys_suspended);
  }
  // The same combination again: success, and nothing is written.
  begin_hotkey_capture();
  // The modifiers are in another order than in the default, but the combination is the same one.
  EXPECT_TRUE(assign_hotkey(Action::TranslateSelection, parse_hotkey("alt+control+KeyD", "")));
  EXPECT_EQ(reg->registered, default_ids());
  // No settings file has appeared in the whole test, so the refused assignments did not save
  // either.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Hotkeys, AssignmentSavesRegistersAndRelabels) {
  ASSERT_TRUE(assign_hotkey(Action::TranslateSelection, parse_hotkey("shift+control+KeyE", "")));
  EXPECT_TRUE(reg->registered.contains(id_of("shift+control+KeyE")));
  EXPECT_FALSE(reg->registered.contains(id_of("control+alt+KeyD")));
  // Settings and file keep the text in the order it was given, while the menu label has its own
  // order: shift+control becomes Ctrl+Shift.
  EXPECT_EQ(state().settings.hotkeys.translate_selection, "shift+control+KeyE");
  EXPECT_THAT(qv::test::read_text(settings_file()), HasSubstr("\"shift+control+KeyE\""));
  EXPECT_EQ(state().tray_menu->translate_item->text(), QStringLiteral("划词翻译    Ctrl+Shift+E"));
}

TEST_F(Hotkeys, ACombinationHeldElsewhereRollsBack) {
  // The fake refuses this combination as if another application held it.
  reg->taken.insert(id_of("control+alt+KeyX"));
  testing::internal::CaptureStderr();
  auto r = assign_hotkey(Action::ToggleMeeting, parse_hotkey("control+alt+KeyX", ""));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  // The returned message is general, while the line on standard error names the combination and
  // carries the registrar's own reason.
  EXPECT_EQ(r.error().message(), "注册失败，这个快捷键可能被其他应用占用");
  EXPECT_EQ(err, "注册快捷键 control+alt+KeyX 失败：被占用\n");
  EXPECT_EQ(reg->registered, default_ids());
  // The list in the State has to go back too, not only the registrations.
  EXPECT_EQ(state().hotkeys, hotkey_list(settings::Hotkeys{}));
  EXPECT_FALSE(state().hotkeys_suspended);
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Hotkeys, AFailureNamesTheHotkeyThatFailedNotTheNewOne) {
  // The new combination is free; the screenshot hotkey is taken meanwhile.
  reg->taken.insert(id_of(state().settings.hotkeys.screenshot_ocr));
  // The fake looks at taken only when registering, so the screenshot hotkey stays registered from
  // SetUp until assign_hotkey registers the set again and meets the refusal.
  testing::internal::CaptureStderr();
  auto r = assign_hotkey(Action::ToggleMeeting, parse_hotkey("control+alt+KeyK", ""));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  // rfind with position 0 compares only the start of the output, so more lines may follow the
  // first.
  EXPECT_EQ(err.rfind("注册快捷键 " + state().settings.hotkeys.screenshot_ocr + " 失败：被占用\n", 0), 0u)
      << err;
  EXPECT_EQ(err.find("KeyK"), std::string::npos) << err;
}

TEST_F(Hotkeys, CaptureSuspendsOnceAndEnsureOnlyAfterIt) {
  ensure_registered(state());
  EXPECT_EQ(reg->registered, default_ids()) << "nothing happens without a capture";
  begin_hotkey_capture();
  begin_hotkey_capture();
  // Four hotkeys and two captures give 4 calls and not 8, because the second capture finds them
  // suspended already.
  EXPECT_EQ(reg->unregister_calls, 4);
  EXPECT_TRUE(reg->registered.empty());
  EXPECT_TRUE(state().hotkeys_suspended);
  ensure_registered(state());
  EXPECT_EQ(reg->registered, default_ids());
  EXPECT_FALSE(state().hotkeys_suspended);
}

TEST_F(Hotkeys, RestoringDefaults) {
  // Two actions leave their defaults, which frees control+alt+KeyS for the refusal below.
  ASSERT_TRUE(assign_hotkey(Action::Quit, parse_hotkey("control+F12", "")));
  ASSERT_TRUE(assign_hotkey(Action::Screenshot, parse_hotkey("super+KeyS", "")));

  // Taken elsewhere: the assigned ones come back.
  reg->taken.insert(id_of("control+alt+KeyS"));
  testing::internal::CaptureStderr();
  auto r = restore_default_hotkeys();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "恢复默认快捷键失败：被占用\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "无法恢复默认快捷键，可能被其他应用占用");
  // The failed restore must leave both the registration and the setting at the assigned
  // combination.
  EXPECT_TRUE(reg->registered.contains(id_of("super+KeyS")));
  EXPECT_EQ(state().settings.hotkeys.screenshot_ocr, "super+KeyS");

  // Free again: the program's own use of a default is no obstacle.
  reg->taken.clear();
  // The fake refuses a combination that is still registered, so the program has to release its own
  // hotkeys before it registers the defaults, two of which never changed.
  ASSERT_TRUE(restore_default_hotkeys());
  EXPECT_EQ(reg->registered, default_ids());
  EXPECT_EQ(state().settings.hotkeys, settings::Hotkeys{});
  EXPECT_THAT(qv::test::read_text(settings_file()), HasSubstr("\"control+alt+KeyS\""));
  EXPECT_EQ(state().tray_menu->quit_item->text(), QStringLiteral("退出 QuorVane    Ctrl+Alt+Q"));
}

TEST_F(Hotkeys, EscapeFollowsTheCardAndTheMasks) {
  const auto escape = id_of("Escape");
  // Plain widgets will do, because the rule depends on whether a card or mask exists and not on
  // what it shows.
  auto card = std::make_unique<QWidget>();
  auto mask = std::make_unique<QWidget>();

  state().popup = card.get();
  sync_escape();
  EXPECT_TRUE(reg->registered.contains(escape));
  EXPECT_TRUE(state().escape_registered);

  // The mask is added before the card is taken away, so at the next check the mask is the only
  // reason to keep Escape.
  state().overlays.push_back(mask.get());
  state().popup = nullptr;
  sync_escape();
  EXPECT_TRUE(reg->registered.contains(escape)) << "masks alone keep it";

  state().overlays.clear();
  sync_escape();
  EXPECT_FALSE(reg->registered.contains(escape));
  EXPECT_FALSE(state().escape_registered);

  // Taken elsewhere: silent, and the next check tries again.
  reg->taken.insert(escape);
  state().popup = card.get();
  sync_escape();
  // The flag has to stay false after a refusal. If it were set, the next check would take Escape
  // as registered and not try again.
  EXPECT_FALSE(state().escape_registered);
  reg->taken.clear();
  sync_escape();
  EXPECT_TRUE(state().escape_registered);

  // A card whose window is gone wants no Escape.
  card.reset();
  sync_escape();
  EXPECT_FALSE(state().escape_registered);
}

}  // namespace
}  // namespace qv::app::gui::test
