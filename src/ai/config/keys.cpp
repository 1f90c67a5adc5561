/*
 * Keeps provider keys in a memory map and mirrors them to the system keyring while that works.
 * During a hold, writes and deletes are queued in `pending`, and the first `secret` call carries
 * them out. A keyring failure passed to `remember_keyring_failure` clears `keyring_ok`, after
 * which only memory is used. Functions that take a `State&` expect the caller to hold the lock;
 * the others take it themselves.
 */
#include "ai/config/keys.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/linux/keyring.h"

namespace qv::ai::config {
namespace keyring = platform::keyring;
namespace {

// Carries out the writes and deletes that waited for a key to be needed.
void release_keyring(State& state) {
  if (!state.keyring_held) return;
  // Cleared before the loop, because `store_key` and `forget_key` would otherwise put each
  // operation straight back into the queue.
  state.keyring_held = false;
  const auto pending = std::exchange(state.pending, {});
  if (pending.empty()) return;
  bool persisted = true;
  for (const auto& [id, key] : pending) {
    // A value means write, an empty optional means delete. The queue keeps one entry per id, so
    // storing a key and then forgetting it leaves only the delete.
    const bool done = key ? store_key(state, id, *key) : forget_key(state, id);
    if (!done) persisted = false;
  }
  state.store.secrets_persisted = persisted;
  save(state.store);
}

}  // namespace

void hold_keyring() { lock_state()->keyring_held = true; }

void remember_keyring_failure(State& state, const std::string& error_text) {
  state.keyring_ok = false;
  state.store.secrets_persisted = false;
  if (!state.warned) {
    state.warned = true;
    log_line(fmt::format("系统钥匙串不可用（{}），模型密钥只保存在本次运行的内存里，重启后需要重新同步",
                         error_text));
  }
}

// Looks in memory first, so a key received in this run is found even when the keyring is off.
std::optional<std::string> secret(const std::string& provider_id) {
  auto st = lock_state();
  release_keyring(*st);
  if (auto it = st->keys.find(provider_id); it != st->keys.end()) return it->second;
  if (!st->keyring_ok) return std::nullopt;
  auto entry = keyring::open(kKeyringService, provider_id, st->keyring);
  if (!entry) {
    remember_keyring_failure(*st, entry.error().text);
    return std::nullopt;
  }
  auto pw = keyring::get_password(*entry);
  if (pw) {
    // Cached so that later calls for this provider need not ask the keyring.
    st->keys[provider_id] = *pw;
    return *pw;
  }
  switch (pw.error().kind) {
    case keyring::Failure::Kind::NoEntry:
      break;
    case keyring::Failure::Kind::Unavailable:
      // A keyring that does not answer is as good as none.
      remember_keyring_failure(*st, pw.error().text);
      break;
    case keyring::Failure::Kind::Other:
      // Only logged: the keyring stays on, and the next call for this key tries again.
      log_line(fmt::format("[AI] 读取钥匙串失败（{}）：{}", provider_id, pw.error().text));
      break;
  }
  return std::nullopt;
}

bool forget_key(State& state, const std::string& provider_id) {
  state.keys.erase(provider_id);
  if (!state.keyring_ok) return false;
  // Queued work returns false because the keyring has not confirmed anything yet.
  if (state.keyring_held) {
    state.pending[provider_id] = std::nullopt;
    return false;
  }
  auto entry = keyring::open(kKeyringService, provider_id, state.keyring);
  if (!entry) {
    remember_keyring_failure(state, entry.error().text);
    return false;
  }
  auto r = keyring::delete_password(*entry);
  // An entry that was never there counts as success, since the keyring holds no key either way.
  if (r || r.error().kind == keyring::Failure::Kind::NoEntry) return true;
  remember_keyring_failure(state, r.error().text);
  return false;
}

bool store_key(State& state, const std::string& provider_id, const std::string& key) {
  // Memory comes first, so the key can be used in this run whatever the keyring does.
  state.keys[provider_id] = key;
  if (!state.keyring_ok) return false;
  if (state.keyring_held) {
    state.pending[provider_id] = key;
    return false;
  }
  auto entry = keyring::open(kKeyringService, provider_id, state.keyring);
  if (!entry) {
    remember_keyring_failure(state, entry.error().text);
    return false;
  }
  if (auto r = keyring::set_password(*entry, key); !r) {
    remember_keyring_failure(state, r.error().text);
    return false;
  }
  return true;
}

}  // namespace qv::ai::config
