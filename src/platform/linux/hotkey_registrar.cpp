#include "platform/linux/hotkey_registrar.h"

#include <xcb/xcb.h>
// xkb.h names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/thread.h"
#include "platform/linux/detail/x_keys.h"
#include "platform/linux/detail/xcb_wake.h"

namespace qv::platform {
namespace {

using settings::HotKey;

// A grab must also hold with CapsLock and NumLock (Mod2) on, or the hotkey dies
// whenever one of them is lit.
constexpr std::array<std::uint16_t, 4> kLockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr std::uint16_t kHotkeyMods =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

std::uint32_t grab_key(std::uint16_t mods, xcb_keycode_t code) {
  return (static_cast<std::uint32_t>(mods) << 8) | code;
}

std::string x_error_text(const xcb_generic_error_t& err) {
  if (err.error_code == XCB_ACCESS) return "这个组合键已被其他程序占用";
  return fmt::format("X11 错误 {}", static_cast<int>(err.error_code));
}

class X11Registrar final : public HotkeyRegistrar {
 public:
  X11Registrar(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {
    // A window of our own to wake the reader thread with when we shut down.
    wake_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, wake_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    enable_detectable_repeat();
    xcb_flush(conn_);
    reader_ = Thread("quorvane-hotkey", [this] { read_events(); });
  }

  ~X11Registrar() override {
    send_wake(conn_, wake_, XCB_ATOM_NONE);
    reader_.stop_and_join();
    xcb_disconnect(conn_);
  }

  Result<void> register_hotkey(const HotKey& hotkey) override {
    if (!hotkey.key) return fail("没有按键");
    const std::uint32_t id = hotkey_id(hotkey);
    const std::uint16_t mods = x_modifier_mask(hotkey.mods);
    const auto code = x_keycode(hotkey);
    {
      std::lock_guard lock(mutex_);
      if (grabs_.contains(grab_key(mods, code))) return fail("这个组合键已经注册过了");
    }
    std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
    for (std::size_t i = 0; i < kLockVariants.size(); ++i)
      cookies[i] = xcb_grab_key_checked(conn_, 0, root_, mods | kLockVariants[i], code, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC);
    std::string failure = check_all(cookies);
    if (!failure.empty()) {
      // Ungrabbing only ever removes our own grabs, so the variants we did get go
      // and another client's stay. The grab's failure is the one to report.
      (void)ungrab(mods, code);
      return fail(failure);
    }
    std::lock_guard lock(mutex_);
    grabs_[grab_key(mods, code)] = id;
    return {};
  }

  Result<void> unregister_hotkey(const HotKey& hotkey) override {
    if (!hotkey.key) return {};
    const std::uint16_t mods = x_modifier_mask(hotkey.mods);
    const auto code = x_keycode(hotkey);
    {
      std::lock_guard lock(mutex_);
      if (grabs_.erase(grab_key(mods, code)) == 0) return {};
      // A key held while its grab goes will send its release elsewhere.
      down_.erase(code);
    }
    return ungrab(mods, code);
  }

  Channel<HotkeyEvent>& events() override { return events_; }

 private:
  Result<void> ungrab(std::uint16_t mods, xcb_keycode_t code) {
    std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
    for (std::size_t i = 0; i < kLockVariants.size(); ++i)
      cookies[i] = xcb_ungrab_key_checked(conn_, code, root_, mods | kLockVariants[i]);
    if (std::string failure = check_all(cookies); !failure.empty()) return fail(failure);
    return {};
  }

  // The first error of the requests, or empty. A lost connection answers every
  // check with "no error", so it is asked for separately.
  std::string check_all(const std::array<xcb_void_cookie_t, kLockVariants.size()>& cookies) {
    std::string failure;
    for (auto cookie : cookies) {
      if (xcb_generic_error_t* err = xcb_request_check(conn_, cookie)) {
        if (failure.empty()) failure = x_error_text(*err);
        std::free(err);
      }
    }
    if (failure.empty() && xcb_connection_has_error(conn_)) failure = "与 X 显示的连接已断开";
    return failure;
  }

  // With detectable auto-repeat a held key sends press, press, … release rather
  // than release/press pairs; the repeated presses are then dropped by key state.
  void enable_detectable_repeat() {
    // A request of a missing extension would close the connection.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(conn_, &xcb_xkb_id);
    if (!xkb || !xkb->present) return;
    auto ext = xcb_xkb_use_extension_reply(conn_, xcb_xkb_use_extension(conn_, 1, 0), nullptr);
    if (!ext) return;
    std::free(ext);
    auto flags = xcb_xkb_per_client_flags_reply(
        conn_,
        xcb_xkb_per_client_flags(conn_, XCB_XKB_ID_USE_CORE_KBD,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                 XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
        nullptr);
    std::free(flags);
  }

  void read_events() {
    while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
      const std::uint8_t type = ev->response_type & 0x7f;
      bool stop = false;
      if (type == XCB_KEY_PRESS) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
        on_press(key->detail, key->state & kHotkeyMods);
      } else if (type == XCB_KEY_RELEASE) {
        on_release(reinterpret_cast<xcb_key_release_event_t*>(ev)->detail);
      } else if (type == XCB_CLIENT_MESSAGE) {
        stop = reinterpret_cast<xcb_client_message_event_t*>(ev)->window == wake_;
      }
      std::free(ev);
      if (stop) return;
    }
  }

  void on_press(xcb_keycode_t code, std::uint16_t mods) {
    std::lock_guard lock(mutex_);
    if (down_.contains(code)) return;  // auto-repeat
    auto it = grabs_.find(grab_key(mods, code));
    if (it == grabs_.end()) return;
    down_[code] = it->second;
    events_.send({it->second, true});
  }

  // The release belongs to the press of the same key, whatever modifiers were
  // let go in between.
  void on_release(xcb_keycode_t code) {
    std::lock_guard lock(mutex_);
    auto it = down_.find(code);
    if (it == down_.end()) return;
    events_.send({it->second, false});
    down_.erase(it);
  }

  xcb_connection_t* conn_;
  xcb_window_t root_;
  xcb_window_t wake_ = 0;
  std::mutex mutex_;
  std::map<std::uint32_t, std::uint32_t> grabs_;  // grab_key -> hotkey id
  std::map<xcb_keycode_t, std::uint32_t> down_;   // held hotkey keys -> id
  Channel<HotkeyEvent> events_;
  Thread reader_;
};

}  // namespace

std::uint32_t hotkey_id(const HotKey& hotkey) {
  const std::uint32_t evdev = hotkey.key ? hotkey.key->evdev : 0;
  return (static_cast<std::uint32_t>(x_modifier_mask(hotkey.mods)) << 16) | evdev;
}

Result<std::unique_ptr<HotkeyRegistrar>> create_x11_hotkey_registrar(const char* display) {
  int screen_num = 0;
  xcb_connection_t* conn = xcb_connect(display, &screen_num);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    const char* name = display ? display : std::getenv("DISPLAY");
    return fail(name && *name ? fmt::format("无法连接 X 显示 {}", name) : std::string("无法连接 X 显示"));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_num && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return fail("X 显示没有屏幕");
  }
  return std::unique_ptr<HotkeyRegistrar>(std::make_unique<X11Registrar>(conn, it.data->root));
}

}  // namespace qv::platform
