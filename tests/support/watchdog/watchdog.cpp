// Linked into every test program: a case that runs longer than its limit
// ends the program, naming the case, so that a hang fails within minutes with
// the output so far, before ctest's time-out of the whole program.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// Far above the slowest case on two busy cores under the sanitizers.
// QV_TEST_CASE_LIMIT (whole seconds) replaces it, for the watchdog's own test.
std::chrono::seconds case_limit() {
  const char* text = std::getenv("QV_TEST_CASE_LIMIT");
  const long long seconds = text ? std::atoll(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 180);
}

class Watchdog final : public ::testing::EmptyTestEventListener {
 public:
  ~Watchdog() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }

 private:
  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mutex_);
    running_ = std::string(info.test_suite_name()) + "." + info.name();
    limit_ = case_limit();
    deadline_ = std::chrono::steady_clock::now() + limit_;
    ++started_;
    // Started with the first case, not before main().
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
    cv_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    running_.clear();
    cv_.notify_all();
  }

  void watch(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (running_.empty()) {
        cv_.wait(lock, stop, [this] { return !running_.empty(); });
        continue;
      }
      const auto started = started_;
      const bool moved_on =
          cv_.wait_until(lock, stop, deadline_, [&] { return running_.empty() || started_ != started; });
      if (moved_on || stop.stop_requested()) continue;
      std::fflush(stdout);
      std::fprintf(stderr, "\n[ WATCHDOG ] %s still runs after %lld s: the program stops here.\n",
                   running_.c_str(), static_cast<long long>(limit_.count()));
      std::fflush(stderr);
      std::_Exit(EXIT_FAILURE);
    }
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::string running_;
  std::chrono::seconds limit_{};
  std::chrono::steady_clock::time_point deadline_;
  unsigned long started_ = 0;
  std::jthread thread_;
};

// gtest owns and deletes the listener.
[[maybe_unused]] const bool kWatching = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
}  // namespace qv::test
