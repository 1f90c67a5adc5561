#pragma once
// Holds replies of a fake (or any other thread) until the test lets them go.
// A failed ASSERT returns before the test's own open(): the gate then opens
// as it leaves the scope, and its state lives on with the waiters that hold
// it, so none of them waits on a destroyed object. A waiter also gives up
// after its bound, so that a gate nobody opens cannot hold the run.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace qv::test {

class Gate {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };

 public:
  // What a waiting thread keeps: copyable, and valid after the gate is gone.
  class Hold {
   public:
    // True when the gate opened, false when `limit` passed first.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
      std::unique_lock lock(state_->mutex);
      return state_->cv.wait_for(lock, limit, [this] { return state_->open; });
    }

   private:
    friend class Gate;
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  Gate() = default;
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void open() {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->cv.notify_all();
  }
  Hold hold() const { return Hold(state_); }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv::test
