/*
 * Joins text and line break first, so one fwrite carries both.
 */
#include "core/log.h"

#include <cstdio>
#include <string>

namespace qv {

void log_line(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qv
