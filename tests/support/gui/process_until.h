#pragma once
// Runs the Qt event loop until `done` holds or `limit` passes; false on time-out.
// For tests that wait on a real X server or a background thread; the default
// bound is generous for a loaded machine.

#include <QApplication>
#include <chrono>

#include "support/wait.h"

namespace qv::test {

template <class Pred>
bool process_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  return poll_until(std::move(done), limit, [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
}

}  // namespace qv::test
