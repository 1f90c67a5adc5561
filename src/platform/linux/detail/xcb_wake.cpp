/*
 * Sends a zeroed client message with an empty event mask, which X delivers to the window's
 * creator, and flushes so it leaves immediately.
 */
#include "platform/linux/detail/xcb_wake.h"

#include <xcb/xcb.h>

namespace qv::platform {

void send_wake(xcb_connection_t* conn, std::uint32_t window, std::uint32_t type) {
  xcb_client_message_event_t msg{};
  msg.response_type = XCB_CLIENT_MESSAGE;
  msg.format = 32;
  msg.window = window;
  msg.type = type;
  xcb_send_event(conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&msg));
  xcb_flush(conn);
}

}  // namespace qv::platform
