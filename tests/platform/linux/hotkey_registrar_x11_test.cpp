// The X11 registrar against the real display: grabs, events and conflicts.
#include "platform/linux/hotkey_registrar.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/x11_client.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

settings::HotKey hotkey(std::string_view text) {
  auto hk = settings::parse_hotkey(text);
  EXPECT_TRUE(hk) << text;
  return hk.value_or(settings::HotKey{});
}

std::unique_ptr<HotkeyRegistrar> registrar() {
  auto r = create_x11_hotkey_registrar();
  EXPECT_TRUE(r) << (r ? "" : error_chain(r.error()));
  return r ? std::move(*r) : nullptr;
}

void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

TEST(HotkeyRegistrarX11, PressAndReleaseArriveOnceWithTheId) {
  auto reg = registrar();
  ASSERT_TRUE(reg);
  // Combinations the program itself never uses, as it may run beside this test.
  const auto hk = hotkey("control+alt+KeyJ");
  ASSERT_TRUE(reg->register_hotkey(hk));

  // The second keydown of a held key is what auto-repeat looks like to clients.
  xdotool("keydown ctrl+alt+j keydown j keyup j keyup alt keyup ctrl");
  EXPECT_EQ(reg->events().pop_for(5s), (HotkeyEvent{hotkey_id(hk), true}));
  EXPECT_EQ(reg->events().pop_for(5s), (HotkeyEvent{hotkey_id(hk), false}));
  // Another combination's keys run the same path, so nothing may trail.
  const auto other = hotkey("control+alt+KeyK");
  ASSERT_TRUE(reg->register_hotkey(other));
  xdotool("key ctrl+alt+k");
  EXPECT_EQ(reg->events().pop_for(5s), (HotkeyEvent{hotkey_id(other), true}));

  // CapsLock on must not hide the hotkey.
  xdotool("key Caps_Lock keydown ctrl+alt+j keyup j keyup alt keyup ctrl key Caps_Lock");
  auto ev = reg->events().pop_for(5s);
  while (ev && ev->id != hotkey_id(hk)) ev = reg->events().pop_for(5s);
  EXPECT_EQ(ev, (HotkeyEvent{hotkey_id(hk), true}));

  ASSERT_TRUE(reg->unregister_hotkey(hk));
  ASSERT_TRUE(reg->unregister_hotkey(other));
  reg->events().drain();
}

TEST(HotkeyRegistrarX11, GrabHeldByAnotherClientFails) {
  test::XClient other;
  ASSERT_TRUE(other.connected());
  const auto hk = hotkey("control+alt+KeyL");
  // control+alt (Control | Mod1) on the physical L key, no lock variants.
  constexpr std::uint16_t kControlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  ASSERT_TRUE(other.grab_key(hk.key->evdev, kControlAlt));

  auto reg = registrar();
  ASSERT_TRUE(reg);
  auto taken = reg->register_hotkey(hk);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "这个组合键已被其他程序占用");
  // The lock variants it did get are let go again: the other client can take them.
  for (int lock : {int{XCB_MOD_MASK_LOCK}, int{XCB_MOD_MASK_2}, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}) {
    const auto mods = static_cast<std::uint16_t>(kControlAlt | lock);
    EXPECT_TRUE(other.grab_key(hk.key->evdev, mods)) << "variant " << lock;
    (void)other.ungrab_key(hk.key->evdev, mods);  // a variant it did not get is no grab to let go
  }

  ASSERT_TRUE(other.ungrab_key(hk.key->evdev, kControlAlt));
  EXPECT_TRUE(reg->register_hotkey(hk));
  auto twice = reg->register_hotkey(hk);
  EXPECT_FALSE(twice);
  EXPECT_TRUE(reg->unregister_hotkey(hk));
  EXPECT_TRUE(reg->unregister_hotkey(hk)) << "unregistering what is not registered is no error";
}

TEST(HotkeyRegistrarX11, IdsFollowTheCombination) {
  EXPECT_EQ(hotkey_id(hotkey("control+alt+KeyD")), hotkey_id(hotkey("alt+ctrl+d")));
  EXPECT_EQ(hotkey_id(hotkey("super+KeyD")), hotkey_id(hotkey("meta+KeyD")));
  EXPECT_NE(hotkey_id(hotkey("control+alt+KeyD")), hotkey_id(hotkey("control+KeyD")));
  EXPECT_NE(hotkey_id(hotkey("control+KeyD")), hotkey_id(hotkey("control+KeyS")));
  EXPECT_NE(hotkey_id(hotkey("Escape")), hotkey_id(hotkey("shift+Escape")));
}

}  // namespace
}  // namespace qv::platform
