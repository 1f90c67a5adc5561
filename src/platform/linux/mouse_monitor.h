#pragma once
// The global mouse monitor that feeds the selection toolbar. Linux has none:
// the receiver's sending end is gone from the start, so it never yields an event.

#include <memory>
#include <optional>

#include "core/channel.h"
#include "platform/linux/platform_types.h"

namespace qv::platform {

class MouseReceiver {
 public:
  MouseReceiver(std::shared_ptr<Channel<MouseEvent>> channel, bool sender_alive)
      : channel_(std::move(channel)), sender_alive_(sender_alive) {}

  // The next event without blocking, if any.
  std::optional<MouseEvent> try_recv() { return channel_->try_pop(); }
  // True once no event can come any more.
  bool disconnected() const { return !sender_alive_; }

 private:
  std::shared_ptr<Channel<MouseEvent>> channel_;
  bool sender_alive_;
};

MouseReceiver start_mouse_monitor();

}  // namespace qv::platform
