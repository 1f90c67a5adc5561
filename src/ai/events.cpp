/*
 * Carries events from senders to a receiver through one queue guarded by a mutex, with a condition
 * variable to wake the receiver. Closing stops new events but keeps the queued ones, so the
 * receiver reads those first and only then sees the end.
 */
#include "ai/events.h"

namespace qv::ai {

namespace detail {
// Runs when the last owner of the shared end goes, so a receiver is not left waiting. The flag
// changes under the mutex, or a receiver about to sleep could miss the wake-up.
SenderEnd::~SenderEnd() {
  {
    std::lock_guard lock(queue->mutex);
    queue->sending_closed = true;
  }
  queue->ready.notify_all();
}
}  // namespace detail

bool EventSender::send(Event e) const {
  if (!end_) return false;
  auto& q = *end_->queue;
  {
    std::lock_guard lock(q.mutex);
    if (q.sending_closed || q.receiver_gone) return false;
    q.queue.push_back(std::move(e));
  }
  q.ready.notify_one();
  return true;
}

// Pushes and closes under one lock, so no other sender's event can follow the last one. The queue
// is closed even when the event is refused.
bool EventSender::send_last(Event last) const {
  if (!end_) return false;
  auto& q = *end_->queue;
  bool sent = false;
  {
    std::lock_guard lock(q.mutex);
    if (!q.sending_closed && !q.receiver_gone) {
      q.queue.push_back(std::move(last));
      sent = true;
    }
    q.sending_closed = true;
  }
  q.ready.notify_all();
  return sent;
}

void EventSender::close() const {
  if (!end_) return;
  auto& q = *end_->queue;
  {
    std::lock_guard lock(q.mutex);
    q.sending_closed = true;
  }
  q.ready.notify_all();
}

bool EventSender::is_closed() const {
  if (!end_) return true;
  std::lock_guard lock(end_->queue->mutex);
  return end_->queue->sending_closed;
}

// A moved-from receiver has no queue. Otherwise unread events are dropped and later sends return
// false.
EventReceiver::~EventReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  queue_->queue.clear();
}

std::optional<Event> EventReceiver::recv() {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait(lock, [&] { return !queue_->queue.empty() || queue_->sending_closed; });
  // Empty after the wait means closed and fully read.
  if (queue_->queue.empty()) return std::nullopt;
  Event e = std::move(queue_->queue.front());
  queue_->queue.pop_front();
  return e;
}

std::optional<Event> EventReceiver::recv_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  queue_->ready.wait_for(lock, timeout, [&] { return !queue_->queue.empty() || queue_->sending_closed; });
  // Empty here means either a time-out or the end; closed() tells them apart.
  if (queue_->queue.empty()) return std::nullopt;
  Event e = std::move(queue_->queue.front());
  queue_->queue.pop_front();
  return e;
}

std::vector<Event> EventReceiver::drain() {
  std::lock_guard lock(queue_->mutex);
  std::vector<Event> out(std::make_move_iterator(queue_->queue.begin()),
                         std::make_move_iterator(queue_->queue.end()));
  queue_->queue.clear();
  return out;
}

bool EventReceiver::closed() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->sending_closed && queue_->queue.empty();
}

std::pair<EventSender, EventReceiver> event_channel() {
  auto q = std::make_shared<detail::EventQueue>();
  EventSender s;
  s.end_ = std::make_shared<detail::SenderEnd>(q);
  EventReceiver r;
  r.queue_ = std::move(q);
  return {std::move(s), std::move(r)};
}

}  // namespace qv::ai
