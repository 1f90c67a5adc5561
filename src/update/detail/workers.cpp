/*
 * Keeps a list of threads that start() prunes and adds to and stop_and_join() empties. Joins
 * happen outside the mutex, because the threads move to a local list first.
 */
#include "update/detail/workers.h"

namespace qv::update::detail {

void Workers::start(std::string_view name, std::function<void(std::stop_token)> body) {
  // Declared before the lock, so it is destroyed after the mutex is released.
  std::list<Worker> finished;
  std::lock_guard lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (*it->done) finished.splice(finished.end(), workers_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{done, Thread(name, [body = std::move(body), done](std::stop_token stop) {
                              body(stop);
                              *done = true;
                            })});
}  // `finished` joins threads that have already returned from their body

void Workers::stop_and_join() {
  std::list<Worker> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(workers_);
  }
  // All are asked first so that they wind down together.
  for (auto& w : running) w.thread.request_stop();
  for (auto& w : running) w.thread.stop_and_join();
}

}  // namespace qv::update::detail
