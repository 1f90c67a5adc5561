#include "core/debug.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qv {

bool debug_enabled() { return std::getenv("QV_DEBUG") != nullptr; }

void debug_line(std::string_view message) {
  if (!debug_enabled()) return;
  const std::string line = "[debug] " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qv
