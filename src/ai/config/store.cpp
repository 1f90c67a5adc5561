#include "ai/config/store.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"
#include "settings/settings.h"

namespace qv::ai::config {
namespace fs = std::filesystem;
namespace {

struct Cell {
  std::mutex mutex;
  std::optional<State> state;
};
Cell STATE;

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// --- strict reading ---

struct Invalid : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const Json& member(const Json& obj, const char* key, const char* what) {
  auto it = obj.find(key);
  if (it == obj.end()) throw Invalid(fmt::format("{}: missing field `{}`", what, key));
  return *it;
}

const Json& expect_object(const Json& v, const char* what) {
  if (!v.is_object()) throw Invalid(fmt::format("{}: expected an object", what));
  return v;
}

std::string read_text(const Json& obj, const char* key, const char* what,
                      std::optional<std::string> fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (!fallback) throw Invalid(fmt::format("{}: missing field `{}`", what, key));
    return *fallback;
  }
  if (!it->is_string()) throw Invalid(fmt::format("{}: `{}` must be a string", what, key));
  return it->get<std::string>();
}

std::optional<std::string> read_optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Invalid(fmt::format("`{}` must be a string or null", key));
  return it->get<std::string>();
}

bool read_bool(const Json& obj, const char* key, const char* what, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) throw Invalid(fmt::format("{}: `{}` must be a boolean", what, key));
  return it->get<bool>();
}

std::int64_t read_i64(const Json& obj, const char* key, const char* what) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  throw Invalid(fmt::format("{}: `{}` must be a signed 64-bit integer", what, key));
}

const Json* read_list(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  if (!it->is_array()) throw Invalid(fmt::format("`{}` must be an array", key));
  return &*it;
}

Provider read_provider(const Json& v) {
  const char* what = "provider";
  expect_object(v, what);
  Provider p;
  p.id = read_text(v, "id", what, std::nullopt);
  p.name = read_text(v, "name", what, std::nullopt);
  p.sdk_provider_id = read_text(v, "sdk_provider_id", what, "");
  p.base_url = read_text(v, "base_url", what, "");
  p.enabled = read_bool(v, "enabled", what, true);
  p.sort_rank = read_i64(v, "sort_rank", what);
  return p;
}

ModelRow read_model(const Json& v) {
  const char* what = "model";
  expect_object(v, what);
  ModelRow m;
  m.id = read_text(v, "id", what, std::nullopt);
  m.provider_id = read_text(v, "provider_id", what, std::nullopt);
  m.model_id = read_text(v, "model_id", what, std::nullopt);
  m.display_name = read_text(v, "display_name", what, "");
  m.enabled = read_bool(v, "enabled", what, true);
  m.sort_rank = read_i64(v, "sort_rank", what);
  m.tool_usage = read_bool(v, "tool_usage", what, false);
  return m;
}

ConfigEntry read_config(const Json& v) {
  const char* what = "config";
  expect_object(v, what);
  return ConfigEntry{read_text(v, "key", what, std::nullopt), member(v, "value", what)};
}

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

void clear_status(Store& s, const std::string& text) {
  s.unsupported = false;
  s.syncing = false;
  s.last_error = text;
}

}  // namespace

Locked lock_state() {
  std::unique_lock lock(STATE.mutex);
  if (!STATE.state) STATE.state.emplace();
  State& st = *STATE.state;
  if (!st.loaded) {
    st.store = read_disk();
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
  auto parsed = json::parse(text);
  if (!parsed) return fail(std::move(parsed).error());
  const Json& doc = *parsed;
  try {
    expect_object(doc, "ai-config.json");
    Store s;
    s.since = read_optional_text(doc, "since");
    s.synced_at = read_optional_text(doc, "synced_at");
    s.token_tag = read_text(doc, "token_tag", "ai-config.json", "");
    s.secrets_persisted = read_bool(doc, "secrets_persisted", "ai-config.json", true);
    s.unsupported = read_bool(doc, "unsupported", "ai-config.json", false);
    s.last_error = read_text(doc, "last_error", "ai-config.json", "");
    if (auto* list = read_list(doc, "providers"))
      for (const auto& row : *list) s.providers.push_back(read_provider(row));
    if (auto* list = read_list(doc, "models"))
      for (const auto& row : *list) s.models.push_back(read_model(row));
    if (auto* list = read_list(doc, "configs"))
      for (const auto& row : *list) s.configs.push_back(read_config(row));
    return s;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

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
    print_line(fmt::format("模型配置无法读取，已忽略：{}", bytes.error().message()));
    return Store{};
  }
  if (!*bytes) return Store{};
  if (!text::is_valid_utf8(**bytes)) {
    print_line("模型配置无法读取，已忽略：stream did not contain valid UTF-8");
    return Store{};
  }
  auto store = parse_store(**bytes);
  if (!store) {
    print_line(fmt::format("模型配置无法读取，已忽略：{}", store.error().message()));
    return Store{};
  }
  store->syncing = false;
  return *store;
}

void save(const Store& store) {
  auto path = config_path();
  if (!path) {
    print_line("无法保存模型配置：找不到用户目录");
    return;
  }
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) {
    print_line(fmt::format("无法保存模型配置：{} (os error {})", ec.message(), ec.value()));
    return;
  }
  auto text = serialize(store);
  if (!text) {
    print_line("无法保存模型配置：序列化失败");
    return;
  }
  if (text->find("\"apiKey\"") != std::string::npos || text->find("\"api_key\"") != std::string::npos) {
    print_line("无法保存模型配置：内容里出现了不该保存的字段");
    return;
  }
  if (auto r = write_atomic(*path, *text); !r)
    print_line(fmt::format("无法保存模型配置：{}", r.error().message()));
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  return files::write_atomic(path, bytes);
}

void set_status(const std::string& text) {
  auto st = lock_state();
  clear_status(st->store, text);
  save(st->store);
}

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
  st->store.last_error.clear();
  save(st->store);
}

void set_syncing(bool flag) { lock_state()->store.syncing = flag; }

bool is_syncing() { return lock_state()->store.syncing; }

std::uint64_t generation() { return lock_state()->generation; }

std::string summary_message(const Store& store) {
  return fmt::format("已同步 {} 个提供商、{} 个模型", store.providers.size(), store.models.size());
}

std::string summary_message() { return summary_message(lock_state()->store); }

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
  snap.problem = s.unsupported || !s.last_error.empty();
  snap.keyring_warning = !s.secrets_persisted && !s.providers.empty();
  return snap;
}

namespace testing {
void reset() {
  std::lock_guard lock(STATE.mutex);
  STATE.state.reset();
}
}  // namespace testing

}  // namespace qv::ai::config
