#pragma once
// The AI runtime: all asynchronous AI work (syncs, explanation jobs, model
// probes) runs here, apart from the UI thread. The process-wide runtime starts
// on first use, its pool owned by the thread "quorvane-ai", and lives until the
// process ends: then every task is asked to stop and every thread is joined.
//
// Every spawned task gets a pool thread of its own (idle threads are reused),
// so a long job never starves a sync, and a std::stop_token through which the
// spawner can stop it. Tasks may block (HTTP calls run inline).

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/thread.h"

namespace qv::ai {

class Runtime {
 public:
  using Task = std::move_only_function<void(std::stop_token)>;

  // Starts the owner thread; the process stops with "ai thread" when it cannot.
  Runtime();
  // Asks every running task to stop and joins every thread; queued tasks that
  // never ran are dropped (their futures see a broken promise).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a pool thread; the returned source asks it to stop.
  std::stop_source spawn(Task task) const;

  // Runs `fn(stop_token)` on a pool thread; its result arrives through the future.
  template <class F>
  auto submit(F fn) const -> std::future<std::invoke_result_t<F&, std::stop_token>> {
    using R = std::invoke_result_t<F&, std::stop_token>;
    std::promise<R> promise;
    auto future = promise.get_future();
    spawn([fn = std::move(fn), promise = std::move(promise)](std::stop_token stop) mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn(stop);
          promise.set_value();
        } else {
          promise.set_value(fn(stop));
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return future;
  }

  // Runs `fn` on the runtime and blocks the calling thread until it ends.
  template <class F>
  auto block_on(F fn) const {
    return submit(std::move(fn)).get();
  }

  struct Shared;

 private:
  std::unique_ptr<Shared> shared_;
  Thread owner_;  // last: stopped and joined before the queue goes
};

// The process-wide runtime, started on first use; concurrent first calls start
// exactly one and all get the same handle.
const Runtime& runtime();

}  // namespace qv::ai
