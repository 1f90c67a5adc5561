#pragma once
// Self-update as the rest of the program calls it. Not built yet: the
// subcommand fails saying so and a background check does nothing.

#include "core/error.h"

namespace qv::update {

// One feed check on the command line, printing its message.
Result<void> check_cli();
// Starts one feed check in the background unless one is under way.
void begin_check();

}  // namespace qv::update
