/*
 * Keeps the synced configuration in one process-wide state, created and read from ai-config.json
 * the first time lock_state runs. Reading is strict: the row readers feed parse_store, and the
 * first bad field rejects the whole file, for which read_disk substitutes the empty store. The
 * status setters change the store and call save while still holding the lock, so memory and file
 * change in the same order. The mutex is not recursive, so code that holds a Locked must use the
 * functions that take a Store and not those that lock.
 */
#include "ai/config/store.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "settings/settings.h"

namespace qv::ai::config {
namespace fs = std::filesystem;
namespace {

// The mutex sits outside the optional, so testing::reset can destroy the state while holding the
// lock that guards it.
struct Cell {
  std::mutex mutex;
  std::optional<State> state;
};
Cell STATE;

// --- reading ---

// A string member; absent or null gives `fallback`, or an error when there is none.
Result<std::string> text_member(const Json& obj, std::string_view key, std::string_view where,
                                std::optional<std::string> fallback = std::nullopt) {
  const Json* v = json::find_present(obj, key);
  if (!v) {
    if (fallback) return std::move(*fallback);
    return fail(fmt::format("missing field `{}` at {}", key, where));
  }
  return json::as_string(*v, fmt::format("{}.{}", where, key));
}

// Only an absent or null member gives the empty optional; a present value still has to pass
// as_string, or the whole parse fails.
Result<std::optional<std::string>> optional_text(const Json& obj, std::string_view key,
                                                 std::string_view where) {
  const Json* v = json::find_present(obj, key);
  if (!v) return std::optional<std::string>();
  return QV_TRY(json::as_string(*v, fmt::format("{}.{}", where, key)));
}

Result<bool> bool_member(const Json& obj, std::string_view key, std::string_view where, bool fallback) {
  const Json* v = json::find_present(obj, key);
  if (!v) return fallback;
  return json::as_bool(*v, fmt::format("{}.{}", where, key));
}

Result<std::int64_t> rank_member(const Json& obj, std::string_view where) {
  const Json* v = json::find_present(obj, "sort_rank");
  if (!v) return 0;
  return json::as_integer(*v, fmt::format("{}.sort_rank", where));
}

// Each element of the array member `key` (absent: none) read by `read_row`.
template <typename Row, typename ReadRow>
Result<std::vector<Row>> list_member(const Json& doc, std::string_view key, ReadRow read_row) {
  std::vector<Row> rows;
  const Json* list = json::find_present(doc, key);
  // A missing list is an empty one, not an error, so a file without "models" still loads.
  if (!list) return rows;
  QV_TRY(json::expect_array(*list, key));
  for (std::size_t i = 0; i < list->size(); ++i) {
    // The position goes into the error text: a third model without an id is reported as "missing
    // field `id` at models[2]".
    const std::string where = fmt::format("{}[{}]", key, i);
    QV_TRY(json::expect_object((*list)[i], where));
    // One unreadable row ends the reading with its error; rows are not skipped, since the next
    // save would then drop them from the file.
    rows.push_back(QV_TRY(read_row((*list)[i], where)));
  }
  return rows;
}

// Only id and name are required. A provider without "enabled" counts as enabled, and one without
// "sort_rank" gets rank 0.
Result<Provider> read_provider(const Json& v, std::string_view where) {
  Provider p;
  p.id = QV_TRY(text_member(v, "id", where));
  p.name = QV_TRY(text_member(v, "name", where));
  p.sdk_provider_id = QV_TRY(text_member(v, "sdk_provider_id", where, ""));
  p.base_url = QV_TRY(text_member(v, "base_url", where, ""));
  p.enabled = QV_TRY(bool_member(v, "enabled", where, true));
  p.sort_rank = QV_TRY(rank_member(v, where));
  return p;
}

// The three ids are required, as they tie the row to its provider and name the model. An absent
// display name becomes empty and tool usage defaults to false.
Result<ModelRow> read_model(const Json& v, std::string_view where) {
  ModelRow m;
  m.id = QV_TRY(text_member(v, "id", where));
  m.provider_id = QV_TRY(text_member(v, "provider_id", where));
  m.model_id = QV_TRY(text_member(v, "model_id", where));
  m.display_name = QV_TRY(text_member(v, "display_name", where, ""));
  m.enabled = QV_TRY(bool_member(v, "enabled", where, true));
  m.sort_rank = QV_TRY(rank_member(v, where));
  m.tool_usage = QV_TRY(bool_member(v, "tool_usage", where, false));
  return m;
}

Result<ConfigEntry> read_config(const Json& v, std::string_view where) {
  std::string key = QV_TRY(text_member(v, "key", where));
  // The value is kept as it stands, null included.
  const Json* value = QV_TRY(json::require(v, "value", where));
  return ConfigEntry{std::move(key), *value};
}

// Fields are listed by hand, here and in read_provider. A field added to only one of the two is
// lost, or reset to its default, after a save and a reload.
Json provider_json(const Provider& p) {
  return Json{{"id", p.id},
              {"name", p.name},
              {"sdk_provider_id", p.sdk_provider_id},
              {"base_url", p.base_url},
              {"enabled", p.enabled},
              {"sort_rank", p.sort_rank}};
}

Json model_json(const ModelRow& m) {
  return Json{{"id", m.id},
              {"provider_id", m.provider_id},
              {"model_id", m.model_id},
              {"display_name", m.display_name},
              {"enabled", m.enabled},
              {"sort_rank", m.sort_rank},
              {"tool_usage", m.tool_usage}};
}

// Leaves the sync times and all rows alone, so a failed sync does not take away the models of the
// last good one. With an empty text, snapshot falls through to the summary, if a sync has ever
// finished.
void clear_status(Store& s, const std::string& text) {
  s.unsupported = false;
  s.syncing = false;
  s.last_error = text;
}

}  // namespace

// The lock is taken before the state is created or read, and it moves into the returned Locked, so
// it is held until that object dies. Calling this again on the same thread before then would lock
// the mutex twice.
Locked lock_state() {
  std::unique_lock lock(STATE.mutex);
  if (!STATE.state) STATE.state.emplace();
  State& st = *STATE.state;
  if (!st.loaded) {
    st.store = read_disk();
    // Set even when read_disk fell back to the empty store, so an unreadable file is reported once
    // by this path and not read again at every call.
    st.loaded = true;
  }
  return Locked(std::move(lock), &st);
}

std::optional<fs::path> config_path() {
  auto dir = settings::config_dir();
  if (!dir) return std::nullopt;
  return *dir / "quorvane" / "ai-config.json";
}

Result<Store> parse_store(std::string_view text) {
  // Repeated keys and too deep nesting are refused by the reader.
  const Json doc = QV_TRY(json::parse(text));
  constexpr std::string_view file = "ai-config.json";
  QV_TRY(json::expect_object(doc, file));
  Store s;
  s.since = QV_TRY(optional_text(doc, "since", file));
  s.synced_at = QV_TRY(optional_text(doc, "synced_at", file));
  s.token_tag = QV_TRY(text_member(doc, "token_tag", file, ""));
  s.secrets_persisted = QV_TRY(bool_member(doc, "secrets_persisted", file, true));
  s.unsupported = QV_TRY(bool_member(doc, "unsupported", file, false));
  s.last_error = QV_TRY(text_member(doc, "last_error", file, ""));
  s.providers = QV_TRY(list_member<Provider>(doc, "providers", read_provider));
  s.models = QV_TRY(list_member<ModelRow>(doc, "models", read_model));
  s.configs = QV_TRY(list_member<ConfigEntry>(doc, "configs", read_config));
  return s;
}

// Leaves out `syncing`, which describes the running process. An unset time is written as null,
// which optional_text reads back as unset.
Result<std::string> serialize(const Store& s) {
  try {
    Json doc = Json::object();
    doc["since"] = s.since ? Json(*s.since) : Json(nullptr);
    doc["synced_at"] = s.synced_at ? Json(*s.synced_at) : Json(nullptr);
    doc["token_tag"] = s.token_tag;
    doc["secrets_persisted"] = s.secrets_persisted;
    doc["unsupported"] = s.unsupported;
    doc["last_error"] = s.last_error;
    doc["providers"] = Json::array();
    for (const auto& p : s.providers) doc["providers"].push_back(provider_json(p));
    doc["models"] = Json::array();
    for (const auto& m : s.models) doc["models"].push_back(model_json(m));
    doc["configs"] = Json::array();
    for (const auto& c : s.configs) doc["configs"].push_back(Json{{"key", c.key}, {"value", c.value}});
    // dump throws when a string is not valid UTF-8; the catch turns that into an error, and save
    // then leaves the file as it was.
    return doc.dump(2);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Store read_disk() {
  auto path = config_path();
  if (!path) return Store{};
  auto bytes = files::read_config(*path);
  if (!bytes) {
    log_line(fmt::format("模型配置无法读取，已忽略：{}", bytes.error().message()));
    return Store{};
  }
  // A read that succeeds without any content is no problem to report, so the empty store is
  // returned without a log line.
  if (!*bytes) return Store{};
  if (!text::is_valid_utf8(**bytes)) {
    log_line("模型配置无法读取，已忽略：stream did not contain valid UTF-8");
    return Store{};
  }
  auto store = parse_store(**bytes);
  if (!store) {
    log_line(fmt::format("模型配置无法读取，已忽略：{}", store.error().message()));
    return Store{};
  }
  store->syncing = false;
  return *store;
}

// Every check comes before the write, so an early return leaves the settings on disk as they were.
// Callers hold the state's lock, which also keeps two saves from interleaving.
void save(const Store& store) {
  auto path = config_path();
  if (!path) {
    log_line("无法保存模型配置：找不到用户目录");
    return;
  }
  if (auto made = files::make_private_dir(path->parent_path()); !made) {
    log_line(fmt::format("无法保存模型配置：{}", made.error().message()));
    return;
  }
  auto text = serialize(store);
  if (!text) {
    log_line("无法保存模型配置：序列化失败");
    return;
  }
  // Config entries hold arbitrary JSON as it was received, so a key could arrive inside one. The
  // finished text is searched, which covers nested members too, and one match refuses the whole
  // save.
  if (text->find("\"apiKey\"") != std::string::npos || text->find("\"api_key\"") != std::string::npos) {
    log_line("无法保存模型配置：内容里出现了不该保存的字段");
    return;
  }
  // A file this version could not read is kept, not overwritten.
  auto kept = files::keep_unreadable(*path, [](std::string_view bytes) {
    // The same two tests as in read_disk, so a file that was ignored at loading is set aside here
    // before the empty store's successor replaces it.
    return text::is_valid_utf8(bytes) && parse_store(bytes).has_value();
  });
  if (!kept) {
    log_line(fmt::format("无法保存模型配置：{}", kept.error().message()));
    return;
  }
  if (*kept) log_line(fmt::format("原模型配置无法读取，已另存为 {}", (*kept)->string()));
  if (auto r = write_atomic(*path, *text); !r)
    log_line(fmt::format("无法保存模型配置：{}", r.error().message()));
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  return files::write_atomic(path, bytes);
}

// Applies whatever the generation is, unlike note_error and note_unsupported.
void set_status(const std::string& text) {
  auto st = lock_state();
  clear_status(st->store, text);
  save(st->store);
}

// The caller passes the generation it read earlier. If it passes 4 and the state is at 5 by now,
// the outcome is stale: neither the store nor the file is touched.
void note_error(std::uint64_t generation, const std::string& text) {
  auto st = lock_state();
  if (generation != st->generation) return;
  clear_status(st->store, text);
  save(st->store);
}

void note_unsupported(std::uint64_t generation) {
  auto st = lock_state();
  if (generation != st->generation) return;
  st->store.unsupported = true;
  st->store.syncing = false;
  // The flag alone carries this status, so the text of an earlier failure must not stay beside it.
  st->store.last_error.clear();
  save(st->store);
}

// The temporary Locked lives to the end of the statement, so the assignment happens under the
// lock. Nothing is saved, as the flag is memory only.
void set_syncing(bool flag) { lock_state()->store.syncing = flag; }

bool is_syncing() { return lock_state()->store.syncing; }

std::uint64_t generation() { return lock_state()->generation; }

// Counts disabled rows too: 2 providers and 30 models give "已同步 2 个提供商、30 个模型".
std::string summary_message(const Store& store) {
  return fmt::format("已同步 {} 个提供商、{} 个模型", store.providers.size(), store.models.size());
}

std::string summary_message() { return summary_message(lock_state()->store); }

// The first matching case gives the status: a running sync hides an older failure, and a failure
// hides the summary of the last success. Before any sync the status stays empty.
Snapshot snapshot() {
  auto st = lock_state();
  const Store& s = st->store;
  Snapshot snap;
  if (s.syncing)
    snap.status = "正在同步…";
  else if (s.unsupported)
    snap.status = "服务器暂不支持同步模型配置";
  else if (!s.last_error.empty())
    snap.status = s.last_error;
  else if (s.synced_at)
    snap.status = summary_message(s);
  snap.synced_at = s.synced_at;
  snap.syncing = s.syncing;
  // Does not depend on `syncing`, so the problem stays flagged while a retry runs, until the
  // store's status is cleared.
  snap.problem = s.unsupported || !s.last_error.empty();
  // Keys waiting for the keyring are not lost to it.
  snap.keyring_warning = !s.secrets_persisted && !s.providers.empty() && st->pending.empty();
  return snap;
}

namespace testing {
// Locks the mutex directly, because lock_state would create the state and read the file just to
// discard them.
void reset() {
  std::lock_guard lock(STATE.mutex);
  STATE.state.reset();
}
}  // namespace testing

}  // namespace qv::ai::config
