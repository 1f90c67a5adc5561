#pragma once
// A verified, unpacked package waiting to be swapped in: what staging makes,
// the update record holds and the apply step hands to the swap script.

#include <filesystem>
#include <string>

namespace qv::update {

struct PreparedInstall {
  std::filesystem::path source;       // the new version inside the staging folder
  std::filesystem::path destination;  // the installation to replace
  std::filesystem::path cleanup;      // the staging folder, removed after a swap
  std::string exe;                    // the program file's name in the destination
  std::string kind;                   // "dir" or "app"
};

}  // namespace qv::update
