#pragma once
// Runs the Qt event loop until `done` holds or `limit` passes; false on time-out.
// For tests that wait on a real X server or a background thread.

#include <QApplication>
#include <chrono>

namespace qv::test {

template <class Pred>
bool process_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace qv::test
