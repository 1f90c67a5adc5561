#pragma once
// A time limit over blocking work: `expire` runs on a thread of its own once
// `limit` has passed, unless the returned thread is stopped (or destroyed) first.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

#include "core/thread.h"

namespace qv::ai {

inline Thread deadline(std::chrono::milliseconds limit, std::function<void()> expire) {
  return Thread("quorvane-limit", [limit, expire = std::move(expire)](std::stop_token finished) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, finished, limit, [] { return false; });
    if (!finished.stop_requested()) expire();
  });
}

}  // namespace qv::ai
