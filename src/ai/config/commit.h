#pragma once
// The configuration follows the note-service token: the token fingerprint,
// the generation counter that drops stale sync results, wiping, and applying
// a sync result to the store and the keyring.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/config/store.h"

namespace qv::ai::config {

struct IncomingProvider {
  std::string id;
  std::string name;
  std::string sdk_provider_id;
  std::string base_url;
  std::optional<std::string> api_key;
  std::int64_t sort_rank = 0;
  bool enabled = true;
  bool deleted = false;
};

struct IncomingModel {
  std::string id;
  std::string provider_id;
  std::string model_id;
  std::string display_name;
  std::int64_t sort_rank = 0;
  bool enabled = true;
  bool tool_usage = false;
  bool deleted = false;
};

struct IncomingConfig {
  std::string key;
  Json value;
  bool deleted = false;
};

struct SyncResult {
  std::vector<IncomingProvider> providers;
  std::vector<IncomingModel> models;
  std::vector<IncomingConfig> configs;
  std::optional<std::string> server_time;
};

// What `prepare` asks for.
enum class SyncKind : int { None = 0, Full = 1, Incremental = 2 };

// FNV-1a 64 of the trimmed token, as 16 lower-case hex digits.
std::string token_fingerprint(std::string_view token);

// Hands a token over: bumps the generation, wipes the configuration when the
// token is empty or belongs to another account, and says which sync to run.
SyncKind prepare(std::string_view token);

// Empties the configuration and forgets its providers' keys (state locked).
void wipe(State& state);

// The cursor for an incremental sync.
std::optional<std::string> since();

// Applies a sync result; false (and nothing changed) when `generation` is stale.
bool commit(const SyncResult& result, bool full, std::uint64_t generation);

Provider provider_from(const IncomingProvider& incoming);

// "2026-03-01 08:05:09 UTC"; times before 1970 give the epoch.
std::string format_sync_time(std::chrono::system_clock::time_point t);

}  // namespace qv::ai::config
