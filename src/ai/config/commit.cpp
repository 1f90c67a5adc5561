/*
 * Keeps the stored providers, models and configs tied to the account token. `prepare` takes the
 * token, makes earlier syncs stale by bumping the generation, and chooses a full or incremental
 * sync. `commit` later applies the result, but only if the generation has not moved since. Within
 * a commit the rows change first, the collected key work follows, and the store is saved last, all
 * under the one lock from `lock_state`.
 */
#include "ai/config/commit.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "ai/config/keys.h"
#include "core/text.h"

namespace qv::ai::config {
namespace {

// Keyring work collected by one commit, done after the rows are in place.
struct KeyOps {
  // Pairs of provider id and key.
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> remove;
};

ModelRow model_from(const IncomingModel& m) {
  return ModelRow{m.id, m.provider_id, m.model_id, m.display_name, m.enabled, m.sort_rank, m.tool_usage};
}

// A missing or empty key means there is nothing new to store, not that the old key should go, so
// the existing one is left alone.
void note_key(KeyOps& ops, const IncomingProvider& row) {
  if (row.api_key && !row.api_key->empty()) ops.set.emplace_back(row.id, *row.api_key);
}

// The result replaces the whole configuration, so a provider it does not mention counts as removed
// and loses its key.
void apply_full(Store& s, const SyncResult& r, KeyOps& ops) {
  std::vector<std::string> old_ids;
  for (const auto& p : s.providers) old_ids.push_back(p.id);

  std::vector<Provider> providers;
  for (const auto& row : r.providers) {
    if (row.deleted || row.id.empty()) {
      // The key is dropped even if the provider was not in the store.
      if (!row.id.empty()) ops.remove.push_back(row.id);
      continue;
    }
    note_key(ops, row);
    providers.push_back(provider_from(row));
  }
  std::set<std::string> kept;
  for (const auto& p : providers) kept.insert(p.id);
  std::set<std::string> vanished;
  // With old ids a and b and only b kept, a is queued for removal. The insert into `vanished`
  // keeps a repeated old id from being queued twice.
  for (const auto& id : old_ids)
    if (!kept.contains(id) && vanished.insert(id).second) ops.remove.push_back(id);
  s.providers = std::move(providers);

  s.models.clear();
  for (const auto& m : r.models)
    if (!m.deleted && !m.id.empty()) s.models.push_back(model_from(m));
  s.configs.clear();
  for (const auto& c : r.configs)
    if (!c.deleted && !c.key.empty()) s.configs.push_back(ConfigEntry{c.key, c.value});
}

// Changes only the rows named in the result: deleted ones are erased, known ones overwritten in
// place, new ones appended. Rows without an id or key are ignored.
void apply_incremental(Store& s, const SyncResult& r, KeyOps& ops) {
  for (const auto& row : r.providers) {
    if (row.id.empty()) continue;
    if (row.deleted) {
      std::erase_if(s.providers, [&](const Provider& p) { return p.id == row.id; });
      // A provider's models go with it, so none is left pointing at a missing provider. Model rows
      // are applied afterwards and can still add to the list.
      std::erase_if(s.models, [&](const ModelRow& m) { return m.provider_id == row.id; });
      ops.remove.push_back(row.id);
      continue;
    }
    note_key(ops, row);
    auto it = std::find_if(s.providers.begin(), s.providers.end(),
                           [&](const Provider& p) { return p.id == row.id; });
    if (it != s.providers.end())
      *it = provider_from(row);
    else
      s.providers.push_back(provider_from(row));
  }
  for (const auto& row : r.models) {
    if (row.id.empty()) continue;
    if (row.deleted) {
      std::erase_if(s.models, [&](const ModelRow& m) { return m.id == row.id; });
      continue;
    }
    auto it =
        std::find_if(s.models.begin(), s.models.end(), [&](const ModelRow& m) { return m.id == row.id; });
    if (it != s.models.end())
      *it = model_from(row);
    else
      s.models.push_back(model_from(row));
  }
  for (const auto& row : r.configs) {
    if (row.key.empty()) continue;
    if (row.deleted) {
      std::erase_if(s.configs, [&](const ConfigEntry& c) { return c.key == row.key; });
      continue;
    }
    auto it = std::find_if(s.configs.begin(), s.configs.end(),
                           [&](const ConfigEntry& c) { return c.key == row.key; });
    if (it != s.configs.end())
      it->value = row.value;
    else
      s.configs.push_back(ConfigEntry{row.key, row.value});
  }
}

}  // namespace

std::string token_fingerprint(std::string_view token) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // `unsigned char` keeps bytes from 0x80 up from being sign-extended before the XOR. The
  // multiplication wraps modulo 2^64, as the hash intends.
  for (unsigned char b : text::trim(token)) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", h);
}

SyncKind prepare(std::string_view token) {
  std::string_view trimmed = text::trim(token);
  auto st = lock_state();
  // Bumped even when the token is unchanged, so a sync already under way can no longer commit.
  st->generation += 1;
  st->store.syncing = false;
  if (trimmed.empty()) {
    wipe(*st);
    return SyncKind::None;
  }
  std::string tag = token_fingerprint(trimmed);
  if (tag != st->store.token_tag) {
    wipe(*st);
    // Has to follow the wipe, which replaces the whole store and the old tag with it.
    st->store.token_tag = tag;
    st->store.secrets_persisted = true;
    save(st->store);
    return SyncKind::Full;
  }
  // Incremental needs both a cursor and keys that reached the keyring. Keys held only in memory
  // are lost at exit, and a result with just the changes might not bring them again.
  return st->store.since && st->store.secrets_persisted ? SyncKind::Incremental : SyncKind::Full;
}

void wipe(State& state) {
  // The ids are copied first because the next step empties the provider list they come from.
  std::vector<std::string> ids;
  for (const auto& p : state.store.providers) ids.push_back(p.id);
  state.store = Store{};
  state.keys.clear();
  save(state.store);
  for (const auto& id : ids) forget_key(state, id);
}

std::optional<std::string> since() { return lock_state()->store.since; }

Provider provider_from(const IncomingProvider& in) {
  return Provider{
      in.id, in.name.empty() ? "未命名" : in.name, in.sdk_provider_id, in.base_url, in.enabled, in.sort_rank};
}

bool commit(const SyncResult& result, bool full, std::uint64_t generation) {
  auto st = lock_state();
  // Checked under the same lock in which `prepare` bumps the counter, so the token cannot change
  // between this test and the save.
  if (generation != st->generation) return false;
  Store& s = st->store;
  KeyOps ops;
  if (full)
    apply_full(s, result, ops);
  else
    apply_incremental(s, result, ops);
  // Without a server time the old cursor stays, and the next incremental sync starts from the same
  // point.
  if (result.server_time && !result.server_time->empty()) s.since = result.server_time;

  // With no key work the earlier verdict stands. Otherwise it is worked out afresh, and one failed
  // or postponed operation is enough to make it false.
  bool persisted = s.secrets_persisted;
  if (!ops.set.empty() || !ops.remove.empty()) {
    persisted = true;
    // Removals come before writes, so an id that appears in both lists ends up with its new key.
    for (const auto& id : ops.remove) {
      st->keys.erase(id);
      if (!forget_key(*st, id)) persisted = false;
    }
    for (const auto& [id, key] : ops.set)
      if (!store_key(*st, id, key)) persisted = false;
  }
  s.secrets_persisted = persisted;
  s.unsupported = false;
  s.syncing = false;
  s.last_error.clear();
  s.synced_at = format_sync_time(st->clock.wall_now());
  save(s);
  return true;
}

std::string format_sync_time(std::chrono::system_clock::time_point t) {
  // `floor` rounds towards the past, so half a second before 1970 becomes -1 and is then clamped
  // to 0.
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::time_t tt = secs < 0 ? 0 : static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  // `tm_year` counts from 1900 and `tm_mon` from 0: March 2026 is stored as 126 and 2.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace qv::ai::config
