#pragma once
// Meeting recording as the rest of the program calls it. Not built yet: the
// subcommands fail saying so, and start-up recovery finds nothing to recover.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace qv::meeting {

// Records the microphone for `seconds` on the command line.
Result<void> record_cli(std::uint64_t seconds);
// Uploads a saved meeting; without `token` the saved token is used.
Result<void> upload_cli(std::string meeting_id, std::optional<std::string> token);

namespace store {
// Marks every meeting still "recording" as interrupted; failures are handled inside.
void recover_interrupted();
}  // namespace store

}  // namespace qv::meeting
