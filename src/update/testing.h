#pragma once
// Test hooks of the update module: a fresh record, the running program's path
// and the swap script's wait, so tests never touch the real installation.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "update/prepared_install.h"
#include "update/update.h"

namespace qv::update::testing {

// A fresh record and cancel flag; forgets the installability verdict and every
// override below.
void reset();

// Puts the record into a given state (the UI tests draw every phase); answers
// the record's generation.
std::uint64_t put(const Snapshot& snapshot, std::optional<PackageInfo> package,
                  std::optional<PreparedInstall> prepared);

// The program file that install_target starts from, instead of /proc/self/exe.
void set_program_path(std::optional<std::filesystem::path> path);

// The process the swap script waits for and how long (default: this process,
// 300 waits of 0.2 s).
void set_swap_wait(pid_t pid, int waits, std::string wait_seconds);

}  // namespace qv::update::testing
