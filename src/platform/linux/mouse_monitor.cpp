/*
 * Returns a receiver whose channel is empty and has no sender.
 */
#include "platform/linux/mouse_monitor.h"

namespace qv::platform {

MouseReceiver start_mouse_monitor() {
  return MouseReceiver(std::make_shared<Channel<MouseEvent>>(), /*sender_alive=*/false);
}

}  // namespace qv::platform
