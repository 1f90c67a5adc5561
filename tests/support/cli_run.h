#pragma once
// Runs the process entry in-process with standard output and error captured.

#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"

namespace qv::test {

struct CliRun {
  std::optional<int> status;  // none: the graphical application would start
  std::string out, err;
};

CliRun run_entry_captured(const std::vector<std::string>& args, const app::Pause& pause = {});

}  // namespace qv::test
