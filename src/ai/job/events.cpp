/*
 * Both ends are thin handles over one shared channel: senders share a SenderEnd whose destruction
 * closes it, while the receiver holds the channel itself, so either side may go away first.
 */
#include "ai/job/events.h"

namespace qv::ai {

// A default-constructed sender has no end and answers false.
bool EventSender::send(Event e) const { return end_ && end_->channel->send(std::move(e)); }

bool EventSender::send_last(Event last) const { return end_ && end_->channel->send_last(std::move(last)); }

void EventSender::close() const {
  if (end_) end_->channel->close();
}

EventReceiver::~EventReceiver() {
  // Null in a default-constructed or moved-from receiver.
  if (!channel_) return;
  // Nobody listens any more: later sends are refused and what waits is dropped.
  channel_->close();
  // Must follow the close, or a sender could still queue an event after the drain.
  channel_->drain();
}

std::optional<Event> EventReceiver::recv() { return channel_->pop_wait(); }

std::vector<Event> EventReceiver::drain() { return channel_->drain(); }

bool EventReceiver::closed() const { return channel_->finished(); }

std::pair<EventSender, EventReceiver> event_channel() {
  auto channel = std::make_shared<Channel<Event>>();
  EventSender s;
  // Takes a copy of the pointer, since the receiver is given the original below.
  s.end_ = std::make_shared<detail::SenderEnd>(channel);
  EventReceiver r;
  r.channel_ = std::move(channel);
  return {std::move(s), std::move(r)};
}

}  // namespace qv::ai
