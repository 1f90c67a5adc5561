#include "ai/runtime/runtime.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv::ai {

struct Runtime::Shared {
  struct Item {
    Task task;
    std::stop_source source;
  };
  std::mutex mutex;
  std::condition_variable work;  // workers wait for items
  std::condition_variable need;  // the owner thread waits for items without a free worker
  std::deque<Item> queue;
  std::size_t idle = 0;  // workers started and not running a task
  std::size_t started = 0;
};

namespace {

[[noreturn]] void fatal(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

void worker_loop(std::shared_ptr<Runtime::Shared> s) {
  set_thread_name("quorvane-ai-worker");
  for (;;) {
    Runtime::Shared::Item item;
    {
      std::unique_lock lock(s->mutex);
      s->work.wait(lock, [&] { return !s->queue.empty(); });
      item = std::move(s->queue.front());
      s->queue.pop_front();
      --s->idle;
    }
    try {
      item.task(item.source.get_token());
    } catch (...) {
      // A task's failure is its own business; the worker stays.
    }
    item = {};
    std::lock_guard lock(s->mutex);
    ++s->idle;
  }
}

// The owner thread: starts a worker for every queued task that no idle worker
// will take, so tasks never wait behind each other.
[[noreturn]] void owner_loop(std::shared_ptr<Runtime::Shared> s) {
  for (;;) {
    std::size_t wanted;
    {
      std::unique_lock lock(s->mutex);
      s->need.wait(lock, [&] { return s->queue.size() > s->idle; });
      wanted = s->queue.size() - s->idle;
      s->idle += wanted;
      s->started += wanted;
    }
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        std::thread(worker_loop, s).detach();
      } catch (const std::system_error&) {
        fatal("ai runtime");
      }
    }
  }
}

Runtime start() {
  std::promise<std::shared_ptr<Runtime::Shared>> handle;
  auto arrived = handle.get_future();
  try {
    std::thread([handle = std::move(handle)]() mutable {
      set_thread_name("quorvane-ai");
      auto shared = std::make_shared<Runtime::Shared>();
      handle.set_value(shared);
      owner_loop(std::move(shared));
    }).detach();
  } catch (const std::system_error&) {
    fatal("ai thread");
  }
  try {
    return Runtime(arrived.get());
  } catch (...) {
    fatal("ai runtime");
  }
}

}  // namespace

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

std::size_t Runtime::threads_started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

const Runtime& runtime() {
  static const Runtime rt = start();
  return rt;
}

std::string linux_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_thread_name(std::string_view name) {
  pthread_setname_np(pthread_self(), linux_thread_name(name).c_str());
}

}  // namespace qv::ai
