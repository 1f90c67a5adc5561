#pragma once
// A fixed set of worker threads that run one indexed job at a time. The
// threads live as long as the pool, so each keeps reusing its own allocator
// pool instead of leaving a fresh one behind per job.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/thread.h"

namespace qv::ocr {

class WorkerPool {
 public:
  // `helpers` threads besides the caller of `for_each`.
  explicit WorkerPool(std::size_t helpers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job(i)` for every i below `count`, on the helpers and the calling
  // thread, and returns when all have run. One call at a time.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  void serve(std::stop_token stop);
  void take_indices();

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0, next_ = 0, busy_ = 0;
  unsigned long generation_ = 0;
  // Last: the helpers are stopped and joined before the members they use go.
  std::vector<Thread> threads_;
};

}  // namespace qv::ocr
