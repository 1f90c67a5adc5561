#pragma once
// A private folder for the targets that work on files: made on first use,
// removed when the process exits.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv::fuzz {

inline std::filesystem::path scratch() {
  // A plain buffer: the exit handler may run after every static object is gone.
  static char dir[] = "/tmp/qv-fuzz-XXXXXX";
  static const bool made = [] {
    if (!::mkdtemp(dir)) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return true;
  }();
  (void)made;
  return dir;
}

}  // namespace qv::fuzz
