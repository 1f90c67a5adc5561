#pragma once
// Another client of the test's X display, as another program on the desktop
// is: it holds key grabs, owns selections and dresses windows of its own.
// Each call waits until the server has handled it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct xcb_connection_t;

namespace qv::test {

class XClient {
 public:
  XClient();  // to the display the environment names
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool connected() const;
  // Grabs the physical key `evdev` with the modifier mask `mods` on the root
  // window: true when the server granted it.
  bool grab_key(std::uint16_t evdev, std::uint16_t mods);
  // Lets that grab go: true when the server did. A disconnect alone is not
  // waited for.
  bool ungrab_key(std::uint16_t evdev, std::uint16_t mods);
  // Owns the selection `name` with a window of its own, as a tray area owns
  // _NET_SYSTEM_TRAY_S0.
  void own_selection(const std::string& name);
  // Sets the WM_CLASS (instance and class names) of `window`.
  void set_wm_class(std::uint32_t window, std::string_view instance, std::string_view class_name);
  // The names in the _NET_WM_STATE of `window`, as a taskbar reads them.
  std::vector<std::string> window_states(std::uint32_t window);

 private:
  xcb_connection_t* conn_;
};

}  // namespace qv::test
