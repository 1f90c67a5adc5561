/*
 * Talks to the X server over a short-lived connection of its own, opened for each call and closed
 * on return. Off X11, or when that connection fails, the window hint is skipped and compositing is
 * reported as present.
 */
#include "platform/linux/gui/desktop_hints.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace qv::platform {
namespace {

struct Connection {
  xcb_connection_t* conn = nullptr;
  int screen = 0;
  Connection() : conn(xcb_connect(nullptr, &screen)) {}
  // xcb wants even a failed connection disconnected, so this does not depend on ok().
  ~Connection() { xcb_disconnect(conn); }
  bool ok() const { return conn && xcb_connection_has_error(conn) == 0; }
};

bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Creates the atom if the server lacks it; XCB_ATOM_NONE means the request itself failed.
xcb_atom_t atom(xcb_connection_t* conn, const std::string& name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(
          conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

void keep_off_taskbar(QWidget& window) {
  if (!on_x11()) return;
  // Asking for the id makes Qt create the native window if there is none yet, so the property has
  // something to sit on.
  const auto id = static_cast<xcb_window_t>(window.winId());
  Connection c;
  if (!c.ok()) return;
  const xcb_atom_t states[] = {atom(c.conn, "_NET_WM_STATE_SKIP_TASKBAR"),
                               atom(c.conn, "_NET_WM_STATE_SKIP_PAGER")};
  // Checked, so that the server has it before the UI library reads the
  // property back to add its own states when it maps the window.
  xcb_generic_error_t* error = xcb_request_check(
      c.conn, xcb_change_property_checked(c.conn, XCB_PROP_MODE_APPEND, id, atom(c.conn, "_NET_WM_STATE"),
                                          XCB_ATOM_ATOM, 32, 2, states));
  std::free(error);
}

bool compositing() {
  if (!on_x11()) return true;
  Connection c;
  if (!c.ok()) return true;
  // The selection is per screen: screen 0 gives _NET_WM_CM_S0.
  const xcb_atom_t selection = atom(c.conn, "_NET_WM_CM_S" + std::to_string(c.screen));
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c.conn, xcb_get_selection_owner(c.conn, selection), nullptr), &std::free);
  return owner && owner->owner != XCB_NONE;
}

}  // namespace qv::platform
