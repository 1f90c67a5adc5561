#pragma once
// Runs the Qt event loop until `done` holds or `limit` passes; false on time-out.
// For tests that wait on a real X server or a background thread; the default
// bound is generous for a loaded machine. Tests without an event loop use
// support/wait.h.

#include <QApplication>
#include <chrono>

namespace qv::test {

template <class Pred>
bool process_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace qv::test
