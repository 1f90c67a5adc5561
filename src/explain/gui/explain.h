#pragma once
// The explanation engine on the UI thread: starts runs into the popup card,
// remembers the last request for retry and for a re-run with another model,
// and pumps each run's events into its card every 50 ms. It also starts the AI
// side of the application (runtime, saved token, periodic re-sync) and serves
// the settings window's sync button. Everything here runs on the UI thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/events.h"
#include "ai/job.h"
#include "placement/card_frame.h"

namespace qv::explain {

// The remembered last request.
struct Pending {
  std::optional<placement::Anchor> anchor;
  std::string text;                  // trimmed
  std::optional<std::string> model;  // none: the settings' explain_model
};

// What one pump tick collected from a run's event channel.
struct Batch {
  std::optional<std::string> status;
  std::vector<std::string> notices;
  std::string text;
  std::optional<std::vector<ai::Source>> sources;
  std::optional<std::string> tool;
  std::optional<std::string> error;
  bool thinking = false;
  bool done = false;
  bool closed = false;

  // `closed` does not count.
  bool empty() const;
};

// Start-up of the AI side: runtime, the saved token handed over as it is, and
// the re-sync task (first check one period after start).
void start();

// The settings window's sync button.
void sync_now();

// Starts an explanation of `text` (trimmed; blank text does nothing), reusing
// an open explanation card or opening a new one at `anchor`. `model`
// overrides the settings' explain_model for this run.
void run(std::string text, const std::optional<placement::Anchor>& anchor, std::optional<std::string> model);

// Runs the last request again with `model`; nothing when nothing was run.
void rerun_with(std::string model);

// A copy of the last request that got past the blank-text and token tests.
std::optional<Pending> last();

// Aborts the running job, if any.
void cancel();

// Folds every pending event of `events` into a fresh batch, without blocking.
Batch drain(ai::EventReceiver& events);

// Applies `batch` to the open card if it still belongs to run `run_id`.
void apply(std::uint64_t run_id, const Batch& batch);

namespace testing {
// Shortens the re-sync period (default 600 s) and the pump tick (default
// 50 ms); affects tasks started afterwards.
void set_periods(std::chrono::milliseconds resync, std::chrono::milliseconds pump);
// The run id of the job in JOB, if any.
std::optional<std::uint64_t> running_job();
// Stops the re-sync task, forgets LAST and JOB (aborting the job) and restarts
// run ids at 1.
void reset();
}  // namespace testing

}  // namespace qv::explain
