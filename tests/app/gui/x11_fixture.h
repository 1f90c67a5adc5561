#pragma once
// Tests of the whole application under the real X display: the state as
// start-up leaves it, over the real hotkey registrar with the hotkeys
// registered (and suspended) and the pump running, in a private home.

#include <QObject>

#include <chrono>

#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/pump.h"
#include "app/gui/state.h"
#include "app/gui/test_state.h"
#include "platform/linux/hotkey_registrar.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::app::gui::test {

class X11AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto manager = platform::create_x11_hotkey_registrar();
    ASSERT_TRUE(manager) << error_chain(manager.error());
    auto s = state_with_menu(std::move(*manager));
    s->hotkeys_suspended = true;
    install_state(std::move(s));
    ensure_registered(state());
    start_pump(&pump_owner_);
  }
  void TearDown() override {
    release_hotkeys();
    install_state(nullptr);
  }
  // Lets what is still queued run, then lets the display's hotkeys go.
  static void release_hotkeys() {
    qv::test::process_until([] { return false; }, std::chrono::milliseconds(300));
    for (const auto& [hotkey, action] : state().hotkeys) (void)state().manager->unregister_hotkey(hotkey);
  }

  qv::test::TempHome home_;
  QObject pump_owner_;
};

}  // namespace qv::app::gui::test
