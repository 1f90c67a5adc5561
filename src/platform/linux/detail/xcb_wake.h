#pragma once
// Wakes a thread blocked in xcb_wait_for_event on `conn` so it can see that it
// should stop: a client message of `type` sent to its own `window`.

#include <cstdint>

struct xcb_connection_t;

namespace qv::platform {

void send_wake(xcb_connection_t* conn, std::uint32_t window, std::uint32_t type);

}  // namespace qv::platform
