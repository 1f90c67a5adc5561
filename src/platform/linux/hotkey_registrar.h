#pragma once
// Global hotkeys: system-wide key combinations registered with the display
// server. Events arrive on a channel from the registrar's own thread; its
// notifier wakes the UI.

#include <cstdint>
#include <memory>

#include "core/channel.h"
#include "core/error.h"
#include "settings/hotkey_text.h"

namespace qv::platform {

struct HotkeyEvent {
  std::uint32_t id = 0;  // hotkey_id of the combination
  bool pressed = false;  // false: released
  friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

// Equal combinations give equal ids, different ones different ids. Meta counts
// as super, since both sit on the same X modifier.
std::uint32_t hotkey_id(const settings::HotKey& hotkey);

class HotkeyRegistrar {
 public:
  virtual ~HotkeyRegistrar() = default;
  // Fails with a text fit for the user when the combination is taken, by us or
  // by another application.
  virtual Result<void> register_hotkey(const settings::HotKey& hotkey) = 0;
  // Unregistering a combination that is not registered succeeds.
  virtual Result<void> unregister_hotkey(const settings::HotKey& hotkey) = 0;
  // Presses (auto-repeat dropped) and releases of registered combinations.
  virtual Channel<HotkeyEvent>& events() = 0;
};

// The X11 registrar: passive grabs on the root window by physical key code, so a
// hotkey stays on its key whatever the keyboard layout. `display` null means DISPLAY.
Result<std::unique_ptr<HotkeyRegistrar>> create_x11_hotkey_registrar(const char* display = nullptr);

}  // namespace qv::platform
