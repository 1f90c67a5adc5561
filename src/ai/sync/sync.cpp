/*
 * Fetches provider, model and config rows from the gateway and commits them to the model
 * configuration. on_token queues a background task that reaches run through start_sync; run posts
 * the request, has parse_sync read the reply and commits the result. A run carries the generation
 * it was started for and compares it before and after the blocking call, so one that was overtaken
 * ends silently instead of writing stale rows. Failures are noted in the configuration and
 * returned as a message for the log.
 */
#include "ai/sync/sync.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ai/config/store.h"
#include "ai/http/http.h"
#include "ai/runtime/runtime.h"
#include "core/endpoints.h"
#include "core/log.h"
#include "core/text.h"

namespace qv::ai {
namespace {

using config::Json;

constexpr std::chrono::seconds kSyncTimeout{20};

struct LastLog {
  std::mutex mutex;
  std::string text;
};
LastLog LAST_LOG;

// Missing, non-string and blank members all come back as an empty string, so the row readers need
// one emptiness test to reject an id or key.
std::string trimmed_string(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return {};
  return std::string(text::trim(it->get_ref<const std::string&>()));
}

// A value of another type, such as the string "true" or the number 1, gives the fallback rather
// than being converted.
bool boolean(const Json& row, const char* key, bool fallback) {
  auto it = row.find(key);
  return it != row.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::int64_t rank(const Json& row) {
  auto it = row.find("sortRank");
  return it == row.end() ? 0 : sync::read_rank(*it);
}

std::vector<config::IncomingProvider> read_providers(const Json& rows) {
  std::vector<config::IncomingProvider> out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    config::IncomingProvider p;
    p.id = trimmed_string(row, "id");
    if (p.id.empty()) continue;
    p.name = trimmed_string(row, "name");
    p.sdk_provider_id = trimmed_string(row, "sdkProviderId");
    p.base_url = trimmed_string(row, "baseUrl");
    p.enabled = boolean(row, "enabled", true);
    p.sort_rank = rank(row);
    p.deleted = boolean(row, "deleted", false);
    // A deleted provider carries no key. For a live one, a missing or blank key leaves api_key
    // unset rather than set to an empty string.
    if (!p.deleted) {
      std::string key = trimmed_string(row, "apiKey");
      if (!key.empty()) p.api_key = std::move(key);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<config::IncomingModel> read_models(const Json& rows) {
  std::vector<config::IncomingModel> out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    config::IncomingModel m;
    m.id = trimmed_string(row, "id");
    if (m.id.empty()) continue;
    m.provider_id = trimmed_string(row, "providerId");
    m.model_id = trimmed_string(row, "modelId");
    m.display_name = trimmed_string(row, "displayName");
    m.enabled = boolean(row, "enabled", true);
    m.sort_rank = rank(row);
    auto props = row.find("properties");
    m.tool_usage = props != row.end() && props->is_object() && boolean(*props, "toolUsage", false);
    m.deleted = boolean(row, "deleted", false);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<config::IncomingConfig> read_configs(const Json& rows) {
  std::vector<config::IncomingConfig> out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    config::IncomingConfig c;
    c.key = trimmed_string(row, "key");
    if (c.key.empty()) continue;
    auto value = row.find("value");
    // A config without a value is kept with JSON null, so it looks the same as one sent with an
    // explicit null.
    c.value = value == row.end() ? Json(nullptr) : *value;
    c.deleted = boolean(row, "deleted", false);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Just the last text is remembered: A, A, B, A prints A, B, A. The lock is held while printing, so
// lines come out in the order they were compared.
void log_once(const std::string& text) {
  std::lock_guard lock(LAST_LOG.mutex);
  if (text == LAST_LOG.text) return;
  LAST_LOG.text = text;
  log_line("[AI] " + text);
}

void start_sync(const std::string& token, std::uint64_t generation, bool full, std::stop_token stop) {
  sync::Outcome outcome = sync::run(token, generation, full, std::move(stop));
  if (!outcome.silent && !outcome.message.empty()) log_once(outcome.message);
}

void on_token(std::string_view token) {
  std::string trimmed(text::trim(token));
  config::SyncKind kind = config::prepare(trimmed);
  if (kind == config::SyncKind::None) return;
  config::set_syncing(true);
  // Captured before the task is queued, so a generation that moves on in the meantime shows up in
  // run as a mismatch.
  std::uint64_t generation = config::generation();
  bool full = kind == config::SyncKind::Full;
  runtime().spawn([trimmed, generation, full](std::stop_token stop) {
    start_sync(trimmed, generation, full, std::move(stop));
  });
}

}  // namespace qv::ai

namespace qv::ai::sync {

std::int64_t read_rank(const config::Json& v) {
  if (v.is_number_integer()) {
    // The library counts unsigned values as integers too, so signed ones return here and unsigned
    // ones up to 2^63 - 1 just below. A larger one falls through to the double path and is clamped
    // to the maximum.
    if (!v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number()) return 0;
  // Fractions go toward zero: 2.9 gives 2 and -2.9 gives -2.
  double d = std::trunc(v.get<double>());
  // 2^63 is exactly representable; the cast below is defined only inside the range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (d <= -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Providers and models must be arrays, though empty ones pass. configs and serverTime are
// optional, and one of the wrong type is ignored rather than failing the sync.
std::expected<config::SyncResult, std::string> parse_sync(const config::Json& data) {
  if (data.is_null()) return std::unexpected("同步结果是空的");
  auto member = [&](const char* key) -> const config::Json* {
    if (!data.is_object()) return nullptr;
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
  };
  const config::Json* providers = member("providers");
  if (!providers || !providers->is_array()) return std::unexpected("同步结果缺少提供商列表");
  const config::Json* models = member("models");
  if (!models || !models->is_array()) return std::unexpected("同步结果缺少模型列表");
  config::SyncResult r;
  r.providers = read_providers(*providers);
  r.models = read_models(*models);
  if (const auto* configs = member("configs"); configs && configs->is_array())
    r.configs = read_configs(*configs);
  if (const auto* t = member("serverTime"); t && t->is_string()) r.server_time = t->get<std::string>();
  return r;
}

Outcome run(const std::string& token, std::uint64_t generation, bool full, std::stop_token stop) {
  if (generation != config::generation()) return Outcome{"", false, true};
  config::Json body = config::Json::object();
  // An incremental sync sends the stored cursor; a full one, or one with no cursor yet, omits
  // since.
  if (!full)
    if (auto cursor = config::since(); cursor && !cursor->empty()) body["since"] = *cursor;

  // An exception is first kept as text and handled after the stop and generation check, so a
  // stopped or outdated run records no error even when the call threw.
  std::expected<config::Json, http::CallError> reply;
  std::optional<std::string> call_failure;
  try {
    reply = http::post_json(endpoints().gateway + kSyncPath, token, std::move(body), kSyncTimeout, stop);
  } catch (const std::exception& e) {
    call_failure = e.what();
  } catch (...) {
    call_failure = "an exception of no known type";
  }
  // Stopped only when the runtime goes at quit: nothing is left to tell.
  if (stop.stop_requested() || generation != config::generation()) return Outcome{"", false, true};

  if (call_failure) {
    log_line(fmt::format("[AI] 同步失败：{}", *call_failure));
    config::note_error(generation, "同步失败");
    return Outcome{"同步失败", true, false};
  }
  if (!reply) {
    std::string message = http::CallError::for_sync(reply.error());
    if (reply.error().kind() == http::CallError::Kind::Unsupported) {
      config::note_unsupported(generation);
      return Outcome{message, false, false};
    }
    config::note_error(generation, message);
    return Outcome{message, true, false};
  }
  auto result = parse_sync(*reply);
  if (!result) {
    config::note_error(generation, result.error());
    return Outcome{result.error(), true, false};
  }
  // commit receives the generation as well, and a refusal is treated like an outdated run: silent,
  // with no error noted.
  if (!config::commit(*result, full, generation)) return Outcome{"", false, true};
  return Outcome{config::summary_message(), false, false};
}

}  // namespace qv::ai::sync
