#pragma once
// The model-configuration sync with the AI gateway: the request, reading the
// reply's rows, the run with its generation checks, the token hand-over that
// starts a sync in the background, and the "[AI] " log of background syncs.

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/config/commit.h"

namespace qv::ai {

// Hands the note-service token to the model configuration and starts the
// matching sync on the AI runtime. Returns at once.
void on_token(std::string_view token);

// The background sync: runs sync::run and logs its message (blocking; the
// caller is a runtime task, whose stop token aborts the gateway call).
void start_sync(const std::string& token, std::uint64_t generation, bool full, std::stop_token stop = {});

// Prints "[AI] <text>" on standard error unless it equals the line printed
// just before.
void log_once(const std::string& text);

}  // namespace qv::ai

namespace qv::ai::sync {

inline constexpr const char* kSyncPath = "/api/openapi/ai/config/sync";

struct Outcome {
  std::string message;
  bool failed = false;
  bool silent = false;  // dropped: the token was handed over again meanwhile
};

// One sync for `generation`; blocks on the gateway call, so it runs on the AI
// runtime (or a subcommand's own thread). A stopped run is silent.
Outcome run(const std::string& token, std::uint64_t generation, bool full, std::stop_token stop = {});

// The reply's `data` as a sync result, or the message of what is missing.
std::expected<config::SyncResult, std::string> parse_sync(const config::Json& data);

// The sortRank rule: whole numbers in range as they are; other numbers
// truncated and clamped to the signed 64-bit range; anything else 0.
std::int64_t read_rank(const config::Json& value);

}  // namespace qv::ai::sync
