/*
 * Acts on the X server over one connection that lives as long as the object. Grabs, selection
 * ownership and property changes go out as checked requests through done, which blocks until the
 * server has processed them, so their effect is in place when the call returns.
 */
#include "support/x11_client.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace qv::test {
namespace {

xcb_window_t root_of(xcb_connection_t* conn) {
  return xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
}

// Whether the checked request succeeded.
bool done(xcb_connection_t* conn, xcb_void_cookie_t cookie) {
  // Null means that no error came back; free accepts it.
  xcb_generic_error_t* err = xcb_request_check(conn, cookie);
  std::free(err);
  return err == nullptr;
}

}  // namespace

// xcb_connect does not return null on failure, so connected() must be asked before the other
// calls.
XClient::XClient() : conn_(xcb_connect(nullptr, nullptr)) {}

XClient::~XClient() { xcb_disconnect(conn_); }

bool XClient::connected() const { return xcb_connection_has_error(conn_) == 0; }

// X keycodes are evdev codes plus 8: KEY_A is 30 and becomes 38. The modifier mask must match
// exactly, so a grab with mods 0 does not fire while Num Lock is on.
bool XClient::grab_key(std::uint16_t evdev, std::uint16_t mods) {
  return done(conn_,
              xcb_grab_key_checked(conn_, 0, root_of(conn_), mods, static_cast<xcb_keycode_t>(evdev + 8),
                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
}

bool XClient::ungrab_key(std::uint16_t evdev, std::uint16_t mods) {
  return done(conn_,
              xcb_ungrab_key_checked(conn_, static_cast<xcb_keycode_t>(evdev + 8), root_of(conn_), mods));
}

void XClient::own_selection(const std::string& name) {
  // Nothing destroys this window, so the selection stays owned until the connection closes or
  // another client takes it.
  const xcb_window_t win = xcb_generate_id(conn_);
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win, root_of(conn_), 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  auto* atom = xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  if (atom) done(conn_, xcb_set_selection_owner_checked(conn_, win, atom->atom, XCB_CURRENT_TIME));
  std::free(atom);
}

void XClient::set_wm_class(std::uint32_t window, std::string_view instance, std::string_view class_name) {
  // WM_CLASS holds two null-terminated strings in a row. For xterm and XTerm that is 5 + 1 + 5
  // bytes, and the + 1 below counts in the last terminator: 12.
  std::string value(instance);
  value += '\0';
  value += class_name;
  done(conn_,
       xcb_change_property_checked(conn_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                                   8, static_cast<std::uint32_t>(value.size() + 1), value.c_str()));
}

std::vector<std::string> XClient::window_states(std::uint32_t window) {
  std::vector<std::string> names;
  auto* state = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 13, "_NET_WM_STATE"), nullptr);
  if (!state) return names;
  auto* reply = xcb_get_property_reply(
      conn_, xcb_get_property(conn_, 0, window, state->atom, XCB_ATOM_ATOM, 0, 64), nullptr);
  std::free(state);
  if (!reply) return names;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  // The length is in bytes and an atom takes 4, so 12 bytes are 3 states; a window without the
  // property gives 0.
  const int count = xcb_get_property_value_length(reply) / 4;
  for (int i = 0; i < count; ++i) {
    auto* name = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atoms[i]), nullptr);
    if (!name) continue;
    names.emplace_back(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
    std::free(name);
  }
  std::free(reply);
  return names;
}

}  // namespace qv::test
