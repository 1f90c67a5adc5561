#pragma once
// SIGINT (Ctrl+C), SIGTERM (a logout) and SIGHUP (a closed terminal) while a
// recording runs: caught, so that the recording ends as Stop ends it instead of
// losing its tail and leaving its header unfinished. The handlers stay for the
// guard's life; the ones before it come back afterwards.

#include <signal.h>

namespace qv::meeting::detail {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first of the three signals caught since the guard began, else 0.
  int caught() const;

 private:
  struct sigaction old_[3]{};
};

}  // namespace qv::meeting::detail
