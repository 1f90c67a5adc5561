#pragma once
// A State with a scriptable registrar and the tray menu, for the rules of the
// hotkeys, the tray and the pump.

#include <QMenu>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/selection_host.h"
#include "app/gui/state.h"
#include "app/gui/test_state.h"
#include "app/gui/tray.h"
#include "popup/gui/card_view.h"
#include "selection/gui/selection.h"
#include "support/temp_home.h"

namespace qv::app::gui::test {

// Registers like the real one: a combination taken by us or by "another
// application" fails.
class FakeRegistrar : public platform::HotkeyRegistrar {
 public:
  Result<void> register_hotkey(const settings::HotKey& hk) override {
    const auto id = platform::hotkey_id(hk);
    if (taken.contains(id)) return fail("被占用");
    if (!registered.insert(id).second) return fail("已注册");
    return {};
  }
  Result<void> unregister_hotkey(const settings::HotKey& hk) override {
    ++unregister_calls;
    registered.erase(platform::hotkey_id(hk));
    return {};
  }
  Channel<platform::HotkeyEvent>& events() override { return events_; }

  std::set<std::uint32_t> registered;
  std::set<std::uint32_t> taken;  // held by other applications
  int unregister_calls = 0;

 private:
  Channel<platform::HotkeyEvent> events_;
};

// The card on screen, if any.
inline popup::gui::CardView* card() { return qobject_cast<popup::gui::CardView*>(state().popup.data()); }

inline std::uint32_t id_of(std::string_view text) { return platform::hotkey_id(parse_hotkey(text, text)); }

class GuiState : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<FakeRegistrar>();
    reg = fake.get();
    auto s = state_with_menu(std::move(fake));
    for (const auto& p : s->hotkeys) ASSERT_TRUE(reg->register_hotkey(p.first));
    install_state(std::move(s));
    selection::init(selection_host(state()));
    tray_menu_events().drain();
  }
  void TearDown() override {
    selection::reset();
    install_state(nullptr);
  }

  std::filesystem::path settings_file() const { return home.app_dir() / "settings.json"; }
  std::set<std::uint32_t> default_ids() const {
    return {id_of("control+alt+KeyD"), id_of("control+alt+KeyS"), id_of("control+alt+KeyR"),
            id_of("control+alt+KeyQ")};
  }
  QString item_text(QAction* a) const { return a->text(); }

  qv::test::TempHome home;
  FakeRegistrar* reg = nullptr;
};

}  // namespace qv::app::gui::test
