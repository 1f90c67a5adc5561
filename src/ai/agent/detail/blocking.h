#pragma once
// Blocking work (a search, a tool call) started on a thread of the AI runtime's
// pool and awaited by a run that may be stopped meanwhile. A stopped run stops waiting
// at once; the work finishes unseen and its result is dropped. Work that throws
// fails with the exception's text as its reason.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "ai/runtime/runtime.h"

namespace qv::ai::agent {

template <class T>
class Blocking {
 public:
  enum class Status { Ready, Failed, Stopped };

  static Blocking start(std::function<T()> work) {
    Blocking b;
    b.slot_ = std::make_shared<Slot>();
    runtime().spawn([slot = b.slot_, work = std::move(work)](std::stop_token) mutable {
      std::optional<T> value;
      std::optional<std::string> failure;
      try {
        value.emplace(work());
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "an exception of no known type";
      }
      {
        std::lock_guard lock(slot->mutex);
        slot->value = std::move(value);
        slot->failure = std::move(failure);
        slot->ended = true;
      }
      slot->cv.notify_all();
    });
    return b;
  }

  // Waits for the work to end or `stop`; the value is taken out on Ready.
  Status wait(std::stop_token stop, std::optional<T>& out) {
    std::unique_lock lock(slot_->mutex);
    if (!slot_->cv.wait(lock, stop, [&] { return slot_->ended; })) return Status::Stopped;
    if (slot_->failure) return Status::Failed;
    out = std::move(slot_->value);
    return Status::Ready;
  }

  // Why the work failed, once wait() has said Failed.
  std::string failure() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->failure.value_or(std::string());
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool ended = false;
    std::optional<std::string> failure;
    std::optional<T> value;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace qv::ai::agent
