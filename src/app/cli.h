#pragma once
// Process entry: the fifteen diagnostic subcommands, or the graphical application.
// Subcommands run on the main thread without the UI framework, print to standard
// output and block until done.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::app {

// True when `name` is a subcommand's name, compared byte for byte.
bool is_subcommand(std::string_view name);

// Every subcommand's name, in the order the documentation lists them.
std::vector<std::string_view> subcommand_names();

// The pause of the fixed-answer subcommands; empty: the real sleep. Tests record it instead.
using Pause = std::function<void(std::chrono::milliseconds)>;

// Runs the subcommand named by `args[0]` with the arguments after it.
Result<void> run_cli(const std::vector<std::string>& args, const Pause& pause = {});

// The entry before the UI: moves the older settings folder, then runs a
// subcommand when `args` (without the program name) names one. Returns its exit
// status (a failure is printed as "error: <cause chain>" with status 1), or none
// when the graphical application is to start.
std::optional<int> run_entry(const std::vector<std::string>& args, const Pause& pause = {});

// GUI mode opens the settings window when any argument is "--settings".
bool wants_settings(const std::vector<std::string>& args);

// Decimal digits with one optional leading "+", fitting 64 bits; else none.
std::optional<std::uint64_t> read_unsigned(std::string_view text);

}  // namespace qv::app
