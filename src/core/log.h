#pragma once
// Messages for whoever reads the program's standard error: one line at a time,
// written whole (lines of concurrent threads never mix) and flushed at once.

#include <string_view>

namespace qv {

// Writes `line` and a line break; `line` carries none of its own.
void log_line(std::string_view line);

}  // namespace qv
