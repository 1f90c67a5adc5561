#pragma once
// Meeting recording from the command line: `meeting-record` and `meeting-upload`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "meeting/recorder.h"
#include "meeting/upload.h"

namespace qv::meeting {

// Records the microphone for `seconds`, printing the levels every 500 ms and the
// saved meeting at the end. SIGINT, SIGTERM and SIGHUP end the recording early
// as Stop does; the result is then the shell's status for that signal (128 +
// its number), else 0.
Result<int> record_cli(std::uint64_t seconds);
// The same with the recorder's periods and the wait between status lines given.
Result<int> record_cli(std::uint64_t seconds, recorder::Options options,
                       std::chrono::milliseconds status_period);

// Uploads a saved meeting, printing each stage; without `token` the saved token
// is used. The token is never printed.
Result<void> upload_cli(std::string meeting_id, std::optional<std::string> token);
Result<void> upload_cli(std::string meeting_id, std::optional<std::string> token,
                        const upload::Limits& limits);

}  // namespace qv::meeting
