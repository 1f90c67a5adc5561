#pragma once
// The synced model configuration: providers, models and configuration entries,
// with the bookkeeping of the sync. One process-wide state behind one mutex,
// mirrored in <config_dir>/quorvane/ai-config.json. Provider API keys never
// enter the file (see keys.h).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/error.h"
#include "platform/linux/keyring.h"

namespace qv::ai::config {

using Json = nlohmann::ordered_json;

struct Provider {
  std::string id;
  std::string name;
  std::string sdk_provider_id;
  std::string base_url;
  bool enabled = true;
  std::int64_t sort_rank = 0;
  friend bool operator==(const Provider&, const Provider&) = default;
};

struct ModelRow {
  std::string id;
  std::string provider_id;
  std::string model_id;
  std::string display_name;
  bool enabled = true;
  std::int64_t sort_rank = 0;
  bool tool_usage = false;
  friend bool operator==(const ModelRow&, const ModelRow&) = default;
};

struct ConfigEntry {
  std::string key;
  Json value;
  friend bool operator==(const ConfigEntry&, const ConfigEntry&) = default;
};

// Field order is the key order of ai-config.json. A default-constructed Store
// is the empty store (note: a file without "secrets_persisted" reads as true).
struct Store {
  std::optional<std::string> since;
  std::optional<std::string> synced_at;
  std::string token_tag;
  bool secrets_persisted = false;
  bool unsupported = false;
  std::string last_error;
  std::vector<Provider> providers;
  std::vector<ModelRow> models;
  std::vector<ConfigEntry> configs;
  bool syncing = false;  // memory only
  friend bool operator==(const Store&, const Store&) = default;
};

struct State {
  Store store;
  std::map<std::string, std::string> keys;  // provider id -> API key, this run only
  std::uint64_t generation = 0;
  bool loaded = false;
  bool keyring_ok = true;
  bool warned = false;
  // Keyring writes and deletes wait in `pending` (provider id -> key to write,
  // or none to delete) while held: from start-up until a key is needed.
  bool keyring_held = false;
  std::map<std::string, std::optional<std::string>> pending;
  // The time a finished sync is stamped with.
  Clock clock;
  platform::keyring::Options keyring;
};

// The state with STATE's lock held and the file loaded. Internal steps that need
// the locked state take a `State&` from it; no locking operation is called
// while one is alive.
class Locked {
 public:
  State& operator*() const { return *state_; }
  State* operator->() const { return state_; }

 private:
  friend Locked lock_state();
  Locked(std::unique_lock<std::mutex> lock, State* state) : lock_(std::move(lock)), state_(state) {}
  std::unique_lock<std::mutex> lock_;
  State* state_;
};

// Locks STATE, creating the state and reading the file on first use.
Locked lock_state();

struct Snapshot {
  std::string status;
  std::optional<std::string> synced_at;
  bool syncing = false;
  bool problem = false;
  bool keyring_warning = false;
};

// <config_dir>/quorvane/ai-config.json; none without a configuration folder.
std::optional<std::filesystem::path> config_path();
// The file's content or the empty store; problems are printed.
Store read_disk();
// Writes the store to the file; failures are printed, never returned.
void save(const Store& store);
// Replaces `path` through "<name>.json.tmp", mode 0600 from the first byte.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The file text of a store, and the strict reading of one.
Result<std::string> serialize(const Store& store);
Result<Store> parse_store(std::string_view text);

void set_status(const std::string& text);
void note_error(std::uint64_t generation, const std::string& text);
void note_unsupported(std::uint64_t generation);
void set_syncing(bool flag);
bool is_syncing();
std::uint64_t generation();
std::string summary_message();
Snapshot snapshot();

// The summary for a store already at hand (under the lock).
std::string summary_message(const Store& store);

namespace testing {
// Forgets the process-wide state, so the next operation starts as on a fresh run.
void reset();
}  // namespace testing

}  // namespace qv::ai::config
