#pragma once
// Handing AI work to the runtime: an explanation job with a handle that aborts
// it, and the connectivity test of one model.

#include <chrono>
#include <expected>
#include <future>
#include <stop_token>
#include <string>

#include "ai/agent/agent.h"
#include "ai/job/events.h"
#include "ai/job/job.h"
#include "core/clock.h"

namespace qv::ai {

// Stops a spawned job at its current wait; the job sends nothing afterwards and
// its event channel closes. Dropping the handle leaves the job running.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::stop_source source) : source_(std::move(source)) {}
  void abort() { source_.request_stop(); }

 private:
  std::stop_source source_{std::nostopstate};
};

// Starts the agent for `job` on the runtime and returns at once.
AbortHandle spawn_job(Job job, EventSender events, agent::Options options = {});

struct Probe {
  std::string reply;                   // trimmed, never empty
  std::chrono::nanoseconds elapsed{};  // from the start of the probe task to the answer
};

using ProbeResult = std::expected<Probe, std::string>;

struct ProbeOptions {
  std::chrono::milliseconds limit = std::chrono::seconds(60);  // the whole call
  agent::CompleteFn complete;                                  // empty: backend::complete
  Clock clock;                                                 // times the reply
};

// Tests one model on the runtime; the result (or a failure text) arrives once
// through the future. A future whose task ended without a result throws
// std::future_error on get().
std::future<ProbeResult> probe(std::string model_ref, std::string token, ProbeOptions options = {});

}  // namespace qv::ai
