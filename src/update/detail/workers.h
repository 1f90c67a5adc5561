#pragma once
// The update's own threads: each feed check and each download runs on one.
// They are owned here, never detached, so that they can be stopped and joined
// before the record they write and the rest of the program go away.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "core/thread.h"

namespace qv::update::detail {

class Workers {
 public:
  Workers() = default;
  ~Workers() { stop_and_join(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `body` on a new thread called `name` with a stop token; threads that
  // have finished are joined on the way. Throws std::system_error when no
  // thread can start.
  void start(std::string_view name, std::function<void(std::stop_token)> body);
  // Asks every running thread to stop and waits for all of them.
  void stop_and_join();

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done;
    Thread thread;
  };
  std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace qv::update::detail
