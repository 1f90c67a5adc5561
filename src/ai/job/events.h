#pragma once
// The event channel of one explanation run: unbounded, many senders, one
// receiver. Sending never blocks. The channel closes when every copy of the
// sending end is gone, or at once when the run closes its sending end (an
// aborted or timed-out run must not be heard from again, even while its thread
// is still unwinding).

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ai/job/job.h"
#include "core/channel.h"

namespace qv::ai {

namespace detail {
// Closes the channel when the last sender copy goes away.
struct SenderEnd {
  explicit SenderEnd(std::shared_ptr<Channel<Event>> c) : channel(std::move(c)) {}
  ~SenderEnd() { channel->close(); }
  SenderEnd(const SenderEnd&) = delete;
  SenderEnd& operator=(const SenderEnd&) = delete;
  std::shared_ptr<Channel<Event>> channel;
};
}  // namespace detail

class EventSender {
 public:
  EventSender() = default;

  // Queues the event. False (and the event dropped) when the receiver is gone or
  // the sending end was closed.
  bool send(Event e) const;
  // Sends `last` unless the end is already closed, then closes it, atomically:
  // nothing a racing sender sends can come after it.
  bool send_last(Event last) const;
  // Closes the sending end for every copy; later sends are dropped.
  void close() const;

 private:
  friend std::pair<EventSender, class EventReceiver> event_channel();
  std::shared_ptr<detail::SenderEnd> end_;
};

class EventReceiver {
 public:
  EventReceiver() = default;
  EventReceiver(EventReceiver&&) = default;
  EventReceiver& operator=(EventReceiver&&) = default;
  ~EventReceiver();

  // Blocks for the next event; none once the channel is closed and empty.
  std::optional<Event> recv();
  // Every pending event, without blocking.
  std::vector<Event> drain();
  // The sending side is closed and every event has been taken.
  bool closed() const;

 private:
  friend std::pair<EventSender, EventReceiver> event_channel();
  std::shared_ptr<Channel<Event>> channel_;
};

std::pair<EventSender, EventReceiver> event_channel();

}  // namespace qv::ai
