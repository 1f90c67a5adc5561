#pragma once
// A small mutex-guarded queue between threads. Producers send from any thread;
// the consumer either drains without blocking (a UI task woken by the
// channel's notifier) or receives with a deadline and a stop token. Closing the channel ends it for
// both sides: later sends are dropped, and a receiver learns that nothing more
// will come once the queue is empty.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace qv {

template <class T>
class Channel {
 public:
  using Clock = std::chrono::steady_clock;

  // Queues `value`; false, and the value dropped, once the channel is closed.
  bool send(T value) {
    std::function<void()> notify;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
      notify = notify_;
    }
    ready_.notify_all();
    if (notify) notify();
    return true;
  }

  // Called on the sender's thread after each accepted send, so a consumer that
  // does not block can sleep until something arrives instead of polling.
  void set_notify(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
  }

  // Sends `value` unless the channel is already closed, then closes it, as one
  // step: nothing a racing sender sends can come after it.
  bool send_last(T value) {
    bool sent = false;
    {
      std::lock_guard lock(mutex_);
      if (!closed_) queue_.push_back(std::move(value));
      sent = !closed_;
      closed_ = true;
    }
    ready_.notify_all();
    return sent;
  }

  // Nothing is accepted after this; queued values can still be received.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  // Closed and every value taken: nothing more will come.
  bool finished() const {
    std::lock_guard lock(mutex_);
    return closed_ && queue_.empty();
  }

  // The next value, waiting until `deadline`. Nothing when the deadline
  // passes, `stop` is requested, or the channel is finished (finished() and
  // the token tell which).
  std::optional<T> receive(Clock::time_point deadline, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, stop, deadline, [&] { return !queue_.empty() || closed_; });
    return take(lock);
  }

  // Waits without a limit for a value; none once the channel is finished.
  std::optional<T> pop_wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
    return take(lock);
  }

  std::optional<T> try_pop() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }

  // Waits at most `timeout` for a value.
  template <class Rep, class Period>
  std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
    return receive(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
  }

  std::vector<T> drain() {
    std::lock_guard lock(mutex_);
    std::vector<T> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    return v;
  }

  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<T> queue_;
  std::function<void()> notify_;
  bool closed_ = false;
};

}  // namespace qv
