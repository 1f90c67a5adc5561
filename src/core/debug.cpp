/*
 * Passes diagnostic lines to the log, looking the environment variable up afresh on every call.
 */
#include "core/debug.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"

namespace qv {

bool debug_enabled() { return std::getenv("QV_DEBUG") != nullptr; }

void debug_line(std::string_view message) {
  if (!debug_enabled()) return;
  log_line("[debug] " + std::string(message));
}

}  // namespace qv
