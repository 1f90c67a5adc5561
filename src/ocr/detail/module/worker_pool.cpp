/*
 * Spreads the indices of one job over the helper threads and the caller. for_each publishes the
 * job under a new generation number, serve wakes on that number, and both draw indices from next_
 * until it reaches count_.
 */
#include "ocr/detail/module/worker_pool.h"

namespace qv::ocr {

WorkerPool::WorkerPool(std::size_t helpers) {
  threads_.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i)
    threads_.emplace_back("quorvane-ocr", [this](std::stop_token stop) { serve(stop); });
}

void WorkerPool::take_indices() {
  std::unique_lock lock(mutex_);
  ++busy_;
  while (next_ < count_) {
    const std::size_t i = next_++;
    lock.unlock();
    (*job_)(i);
    lock.lock();
  }
  if (--busy_ == 0) done_.notify_all();
}

void WorkerPool::serve(std::stop_token stop) {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return generation_ != seen; })) return;
      seen = generation_;
    }
    take_indices();
  }
}

void WorkerPool::for_each(std::size_t count, const std::function<void(std::size_t)>& job) {
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    ++generation_;
  }
  if (count > 1) wake_.notify_all();
  take_indices();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0 && next_ >= count_; });
  // A helper that wakes only now finds next_ at count_ and leaves without reading job_, so the
  // pointer can be cleared.
  job_ = nullptr;
}

}  // namespace qv::ocr
