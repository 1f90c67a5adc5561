/*
 * Checks a task runtime both as the shared instance returned by runtime() and as local Runtime
 * objects that end with their scope. Work enters through submit, which hands back a future,
 * through spawn, which hands back a stop source, or through block_on, which returns the result
 * itself. The tests order their threads with promises and a latch instead of sleeps, so each step
 * waits for the event it depends on.
 */
#include <dirent.h>

#include <fstream>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/runtime/runtime.h"

namespace qv::ai {
namespace {

// Linux lists one directory per thread under /proc/self/task, and its comm file holds that
// thread's name.
std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(in, name);
    out.push_back(name);
  }
  ::closedir(dir);
  return out;
}

TEST(Runtime, ConcurrentFirstUseStartsOneRuntime) {
  // The latch lets both threads go together, so their calls to runtime() overlap as closely as
  // possible.
  std::latch go(2);
  const Runtime* seen[2] = {};
  std::thread a([&] {
    go.arrive_and_wait();
    seen[0] = &runtime();
  });
  std::thread b([&] {
    go.arrive_and_wait();
    seen[1] = &runtime();
  });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  int owners = 0;
  // The match is exact: a worker called "quorvane-ai-wor" adds 0, and only the owning thread adds
  // 1.
  for (const auto& n : thread_names()) owners += n == "quorvane-ai";
  EXPECT_EQ(owners, 1);
}

TEST(Runtime, ALongTaskDoesNotStarveAnother) {
  std::promise<void> release;
  // A shared_future can be copied, so the task keeps its own handle.
  auto released = release.get_future().share();
  std::promise<void> long_started;
  auto long_done = runtime().submit([&, released](std::stop_token) {
    long_started.set_value();
    released.wait();
    return 1;
  });
  // Without this wait block_on could finish before the long task held a thread, and the test would
  // prove nothing.
  long_started.get_future().wait();
  // Runs while the first task still blocks its thread.
  EXPECT_EQ(runtime().block_on([](std::stop_token) { return 2; }), 2);
  release.set_value();
  EXPECT_EQ(long_done.get(), 1);
}

TEST(Runtime, StopTokenReachesTheTask) {
  std::promise<void> started;
  std::promise<bool> saw_stop;
  auto done = saw_stop.get_future();
  auto source = runtime().spawn([&](std::stop_token stop) {
    std::promise<void> stopped;
    // The callback runs on the thread that requests the stop, or at once if the stop came first.
    // The promise is declared before it and so outlives it.
    std::stop_callback cb(stop, [&] { stopped.set_value(); });
    started.set_value();
    stopped.get_future().wait();
    saw_stop.set_value(stop.stop_requested());
  });
  started.get_future().wait();
  source.request_stop();
  EXPECT_TRUE(done.get());
}

TEST(Runtime, WorkersAreNamed) {
  std::string name = runtime().block_on([](std::stop_token) {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return std::string(buf);
  });
  // Linux keeps at most 15 characters of a thread name, exactly the length of this string.
  EXPECT_EQ(name, "quorvane-ai-wor");
}

TEST(Runtime, ExceptionsReachTheFuture) {
  auto f = runtime().submit([](std::stop_token) -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(f.get(), std::runtime_error);
}

// A spawned task that throws leaves its worker running, and its reason on
// standard error.
TEST(Runtime, ASpawnedTaskThatThrowsLeavesItsReason) {
  testing::internal::CaptureStderr();
  {
    Runtime rt;
    rt.spawn([](std::stop_token) { throw std::runtime_error("boom"); });
    EXPECT_EQ(rt.submit([](std::stop_token) { return 2; }).get(), 2);
  }  // joined: the first task has ended
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AI] 后台任务失败：boom\n");
}

TEST(Runtime, GoingStopsItsTasksAndJoinsItsThreads) {
  std::promise<void> started;
  std::future<bool> stopped;
  {
    Runtime rt;
    stopped = rt.submit([&](std::stop_token stop) {
      std::promise<void> seen;
      std::stop_callback cb(stop, [&] { seen.set_value(); });
      started.set_value();
      seen.get_future().wait();
      return stop.stop_requested();
    });
    // The task must be running before the scope ends, so that going has something to stop.
    started.get_future().wait();
  }
  // Ready as the runtime goes: the task was stopped and has ended.
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
}

}  // namespace
}  // namespace qv::ai
