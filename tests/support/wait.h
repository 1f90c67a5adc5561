#pragma once
// Waits for a thread of the code under test: polls `done` until it holds or
// `limit` passes (a generous bound for a loaded machine); false on time-out.
// Tests with a Qt event loop use support/gui/process_until.h instead.

#include <chrono>
#include <thread>

namespace qv::test {

template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qv::test
