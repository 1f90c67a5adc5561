#pragma once
// Diagnostics of the selection watcher and the card's replace button: written
// to standard error as "[debug] {message}" only while QV_DEBUG is set (to any
// value, even empty).

#include <string_view>

namespace qv {

bool debug_enabled();
void debug_line(std::string_view message);

}  // namespace qv
