#pragma once
// The printing side of the `explain` subcommand, apart from the run itself so
// that a scripted event stream can be printed too.

#include <chrono>

#include "ai/job/events.h"
#include "core/error.h"

namespace qv::ai {

// Receives the run's events one by one, blocking, and prints them; ends at
// Done (success), Failed (its message) or a channel closed without either.
Result<void> print_run(EventReceiver& events, std::chrono::steady_clock::time_point start);

}  // namespace qv::ai
