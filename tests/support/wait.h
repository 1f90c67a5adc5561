#pragma once
// Waits for a thread of the code under test: polls `done` until it holds or
// `limit` passes (a generous bound for a loaded machine); false on time-out.
// Tests with a Qt event loop use support/gui/process_until.h, which runs the
// loop between polls.

#include <chrono>
#include <thread>
#include <utility>

namespace qv::test {

// Checks `done`, running `between()` after each miss, until `limit` passes.
template <class Pred, class Between>
bool poll_until(Pred done, std::chrono::milliseconds limit, Between between) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    between();
  }
  return true;
}

template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return poll_until(std::move(done), limit,
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}

}  // namespace qv::test
