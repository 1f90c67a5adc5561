#include "ai/runtime/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"

namespace qv::ai {

struct Runtime::Shared {
  struct Item {
    Task task;
    std::stop_source source;
  };
  std::mutex mutex;
  std::condition_variable_any work;  // workers wait for items
  std::condition_variable_any need;  // the owner thread waits for items without a free worker
  std::deque<Item> queue;
  std::size_t idle = 0;  // workers started and not running a task
};

namespace {

[[noreturn]] void fatal(const char* what) {
  log_line(what);
  std::abort();
}

// Runs queued tasks until the worker is stopped; a stop reaches the running
// task through its own token.
void worker_loop(Runtime::Shared& s, std::stop_token stop) {
  for (;;) {
    Runtime::Shared::Item item;
    {
      std::unique_lock lock(s.mutex);
      if (!s.work.wait(lock, stop, [&] { return !s.queue.empty(); })) return;
      item = std::move(s.queue.front());
      s.queue.pop_front();
      --s.idle;
    }
    {
      std::stop_callback forward(stop, [&item] { item.source.request_stop(); });
      // A task's failure is its own business and the worker stays, but its
      // reason is not lost.
      try {
        item.task(item.source.get_token());
      } catch (const std::exception& e) {
        log_line(fmt::format("[AI] 后台任务失败：{}", e.what()));
      } catch (...) {
        log_line("[AI] 后台任务失败：an exception of no known type");
      }
    }
    item = {};
    std::lock_guard lock(s.mutex);
    ++s.idle;
  }
}

// The owner thread: starts a worker for every queued task that no idle worker
// will take, so tasks never wait behind each other. Its workers go with it.
void owner_loop(Runtime::Shared& s, std::stop_token stop) {
  std::vector<Thread> workers;
  for (;;) {
    std::size_t wanted;
    {
      std::unique_lock lock(s.mutex);
      if (!s.need.wait(lock, stop, [&] { return s.queue.size() > s.idle; })) break;
      wanted = s.queue.size() - s.idle;
      s.idle += wanted;
    }
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        workers.emplace_back("quorvane-ai-worker", [&s](std::stop_token t) { worker_loop(s, std::move(t)); });
      } catch (const std::system_error&) {
        fatal("ai runtime");
      }
    }
  }
  // All stop at once; each join then waits only for its own task.
  for (Thread& w : workers) w.request_stop();
}

}  // namespace

Runtime::Runtime() : shared_(std::make_unique<Shared>()) {
  try {
    owner_ =
        Thread("quorvane-ai", [s = shared_.get()](std::stop_token stop) { owner_loop(*s, std::move(stop)); });
  } catch (const std::system_error&) {
    fatal("ai thread");
  }
}

Runtime::~Runtime() { owner_.stop_and_join(); }

std::stop_source Runtime::spawn(Task task) const {
  std::stop_source source;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.push_back(Shared::Item{std::move(task), source});
  }
  shared_->work.notify_one();
  shared_->need.notify_one();
  return source;
}

const Runtime& runtime() {
  static const Runtime rt;
  return rt;
}

}  // namespace qv::ai
