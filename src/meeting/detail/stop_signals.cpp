/*
 * Keeps the first stop signal in one process-wide atomic that the handler sets and caught() polls;
 * the constructor clears it, so two guards must not overlap.
 */
#include "meeting/detail/stop_signals.h"

#include <atomic>

namespace qv::meeting::detail {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Written by the handler on whichever thread the signal lands.
std::atomic<int> g_caught_signal{0};
// A signal handler may touch only lock-free atomics, so other targets fail to build.
static_assert(std::atomic<int>::is_always_lock_free);

void note_stop_signal(int sig) {
  int none = 0;
  // Succeeds only while the value is 0, so later signals don't replace the first.
  g_caught_signal.compare_exchange_strong(none, sig);
}

}  // namespace

StopSignals::StopSignals() {
  g_caught_signal = 0;
  struct sigaction sa {};
  sa.sa_handler = note_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &sa, &old_[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 3; ++i) ::sigaction(kStopSignals[i], &old_[i], nullptr);
}

int StopSignals::caught() const { return g_caught_signal.load(); }

}  // namespace qv::meeting::detail
