#pragma once
// The AI diagnostic subcommands. Each prints to standard output and returns
// success or an error for the dispatcher to print.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace qv::ai {

Result<void> models_cli(std::optional<std::string> reference);
Result<void> explain_cli(std::string text);
Result<void> search_check_cli(std::string text, std::uint64_t timeout_seconds);
Result<void> sync_cli();

}  // namespace qv::ai
