#pragma once
// Provider API keys: in the system keyring (service "QuorVane", user = the
// provider id) and cached in memory for the run. When the keyring fails, keys
// live in memory only for the rest of the run and the user is told once.

#include <optional>
#include <string>

#include "ai/config/store.h"

namespace qv::ai::config {

inline constexpr const char* kKeyringService = "QuorVane";

// Until a key is needed, writes and deletes of keys stay in memory and the
// keyring is not called: a desktop without a login keyring would greet every
// start with a prompt. The first `secret` carries out what waited.
void hold_keyring();

// The provider's key from memory or the keyring; absent when none is available.
std::optional<std::string> secret(const std::string& provider_id);

// Removes the key from memory and the keyring; true when the keyring no longer holds it.
bool forget_key(State& state, const std::string& provider_id);

// The keyring is off for the rest of the run; keys are no longer persisted.
void remember_keyring_failure(State& state, const std::string& error_text);

// Puts the key into memory and the keyring; true when the keyring holds it.
bool store_key(State& state, const std::string& provider_id, const std::string& key);

}  // namespace qv::ai::config
