/*
 * Turns a model reference into the model to run and builds the list a user picks from.
 * `resolve_in` reads the reference and either looks up an exact provider and model or follows the
 * synced configuration through `resolve_follow`. Lookups that find no usable model end at the
 * official Flash model, so resolving always yields something to run. The helpers return pointers
 * into the store, which hold only while its lists are unchanged; the public functions therefore
 * keep the lock until their results are built.
 */
#include "ai/config/models.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "ai/url/url.h"
#include "core/json.h"
#include "core/text.h"

namespace qv::ai::config {
namespace {

// Any id other than `kProModel` gives Flash, unknown ones included.
RuntimeModel managed(std::string_view id) {
  return RuntimeModel{Official{id == kProModel ? kProModel : kFlashModel}};
}

// Folds only A to Z; bytes of other scripts must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// If an id occurs twice the first row wins. The provider may be disabled, so callers that care
// must check.
const Provider* first_provider(const std::vector<Provider>& providers, std::string_view id) {
  auto it = std::find_if(providers.begin(), providers.end(), [&](const Provider& p) { return p.id == id; });
  return it == providers.end() ? nullptr : &*it;
}

// A missing field, a value that is not a string and a blank string all come back as absent.
std::optional<std::string> trimmed_string(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  std::string_view v = text::trim(it->get_ref<const std::string&>());
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// Checks the hints a reference carries; a hint that is absent rules nothing out. The provider hint
// may match either the SDK id or the name.
bool provider_passes(const ModelRef& ref, const Provider& p) {
  if (ref.provider && !iequals_ascii(*ref.provider, p.sdk_provider_id) &&
      !iequals_ascii(*ref.provider, p.name))
    return false;
  if (ref.api_host) {
    // Both addresses are normalized the same way before comparing, so differences the normalizer
    // removes do not matter. If either cannot be normalized, the provider is rejected.
    auto wanted = url::normalize_base_url(p.sdk_provider_id, *ref.api_host);
    auto have = url::normalize_base_url(p.sdk_provider_id, p.base_url);
    if (!wanted || !have || *wanted != *have) return false;
  }
  return true;
}

}  // namespace

std::string RuntimeModel::label() const {
  if (const auto* t = third_party()) return t->label;
  return official()->id == kProModel ? "Tovix · Pro" : "Tovix · Flash";
}

std::string display_label(const ModelRow& row) {
  // Whitespace alone counts as no name. A real name is returned as stored, untrimmed.
  return text::trim(row.display_name).empty() ? row.model_id : row.display_name;
}

// Both the model row and its provider have to be enabled; a row that fails is passed over and the
// search goes on.
const ModelRow* find_enabled(const Store& store, std::string_view provider_id, std::string_view model_id) {
  for (const auto& row : store.models) {
    if (!row.enabled || row.provider_id != provider_id || row.model_id != model_id) continue;
    auto p = std::find_if(store.providers.begin(), store.providers.end(),
                          [&](const Provider& p) { return p.id == provider_id && p.enabled; });
    if (p != store.providers.end()) return &row;
  }
  return nullptr;
}

// Works without a matching provider too: the SDK id and address are then empty and the label
// starts with a generic word.
ThirdParty third_party(const std::vector<Provider>& providers, const ModelRow& row) {
  const Provider* p = first_provider(providers, row.provider_id);
  ThirdParty t;
  t.provider_id = row.provider_id;
  t.sdk_provider_id = p ? p->sdk_provider_id : "";
  t.base_url = p ? p->base_url : "";
  t.model_id = row.model_id;
  t.label = fmt::format("{} · {}", p ? p->name : "模型", display_label(row));
  t.tool_usage = row.tool_usage;
  return t;
}

std::optional<ModelRef> read_model_ref(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto model_id = trimmed_string(obj, "modelId");
  if (!model_id) return std::nullopt;
  ModelRef ref;
  ref.model_id = *model_id;
  ref.provider = trimmed_string(obj, "provider");
  ref.provider_id = trimmed_string(obj, "providerId");
  ref.api_host = trimmed_string(obj, "apiHost");
  // Either sign is enough: a source of exactly "official", or the provider "tovix" in any letter
  // case. An absent source simply compares unequal.
  ref.official =
      trimmed_string(obj, "source") == "official" || (ref.provider && iequals_ascii(*ref.provider, "tovix"));
  return ref;
}

// Goes from the most exact match to the loosest: an official reference, then provider id plus
// model id, then the model id alone with the hints.
RuntimeModel resolve_follow(const Store& store) {
  auto entry = std::find_if(store.configs.begin(), store.configs.end(),
                            [](const ConfigEntry& c) { return c.key == kPromptModelRefKey; });
  if (entry == store.configs.end()) return managed(kFlashModel);
  Json value = entry->value;
  // The value may be an object or a string containing JSON. Text that does not parse becomes null
  // and so leads to Flash.
  if (value.is_string()) {
    auto parsed = json::parse(value.get<std::string>());
    value = parsed ? std::move(*parsed) : Json(nullptr);
  }
  if (!value.is_object()) return managed(kFlashModel);
  auto ref = read_model_ref(value);
  if (!ref) return managed(kFlashModel);
  if (ref->official) return managed(ref->model_id);
  // A provider id that finds nothing is not final; the search by model id below still gets its
  // chance.
  if (ref->provider_id)
    if (const ModelRow* row = find_enabled(store, *ref->provider_id, ref->model_id))
      return RuntimeModel{third_party(store.providers, *row)};

  const ModelRow* only = nullptr;
  int candidates = 0;
  for (const auto& row : store.models) {
    if (!row.enabled || row.model_id != ref->model_id) continue;
    auto p = std::find_if(store.providers.begin(), store.providers.end(),
                          [&](const Provider& p) { return p.id == row.provider_id && p.enabled; });
    if (p == store.providers.end() || !provider_passes(*ref, *p)) continue;
    only = &row;
    ++candidates;
  }
  // The match must be unique. If two enabled providers both offer the model and pass the hints,
  // `candidates` is 2 and Flash is used rather than an arbitrary one of them.
  if (candidates == 1) return RuntimeModel{third_party(store.providers, *only)};
  return managed(kFlashModel);
}

// Both prefixes are nine characters long, hence `substr(9)`. A reference that fits neither form,
// including a malformed one such as "provider:p1", follows the synced configuration.
RuntimeModel resolve_in(const Store& store, std::string_view reference) {
  if (reference.starts_with("official:")) return managed(reference.substr(9));
  if (reference.starts_with("provider:")) {
    std::string_view rest = reference.substr(9);
    auto colon = rest.find(':');
    // Only the first colon separates, so "provider:p1:m:x" means provider p1 and model "m:x". Both
    // parts must be non-empty.
    if (colon != std::string_view::npos && colon > 0 && colon + 1 < rest.size()) {
      if (const ModelRow* row = find_enabled(store, rest.substr(0, colon), rest.substr(colon + 1)))
        return RuntimeModel{third_party(store.providers, *row)};
      // A well-formed reference whose model is gone or disabled gives Flash and does not follow
      // the configuration.
      return managed(kFlashModel);
    }
  }
  return resolve_follow(store);
}

// The temporary returned by `lock_state` lives to the end of the full expression, so the lock
// covers the whole lookup.
RuntimeModel resolve(std::string_view reference) { return resolve_in(lock_state()->store, reference); }

std::vector<ModelSection> model_sections() {
  // Held to the end because `pairs` below points into the store's lists.
  auto st = lock_state();
  const Store& s = st->store;
  RuntimeModel follow = resolve_follow(s);
  bool follow_tools = follow.is_official() || follow.third_party()->tool_usage;
  std::vector<ModelSection> out = {
      {"推荐", {ModelItem::make("follow", "跟随 Tovix", follow_tools)}},
      {"Tovix",
       {ModelItem::make("official:tovix-flash", "Flash", true),
        ModelItem::make("official:tovix-pro", "Pro", true)}},
  };

  struct Pair {
    const Provider* provider;
    const ModelRow* row;
    std::string label;
  };
  std::vector<Pair> pairs;
  for (const auto& row : s.models) {
    if (!row.enabled) continue;
    const Provider* p = first_provider(s.providers, row.provider_id);
    if (p && p->enabled) pairs.push_back({p, &row, display_label(row)});
  }
  // Provider fields come first so that one provider's models end up next to each other, which the
  // grouping below relies on. The provider id keeps two providers with equal rank and name apart.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return std::tie(a.provider->sort_rank, a.provider->name, a.provider->id, a.row->sort_rank, a.label) <
           std::tie(b.provider->sort_rank, b.provider->name, b.provider->id, b.row->sort_rank, b.label);
  });

  std::optional<std::string> current;
  for (const auto& pair : pairs) {
    // A section starts whenever the provider id changes. `current` is empty at first, so the first
    // pair opens one as well.
    if (current != pair.provider->id) {
      out.push_back(ModelSection{pair.provider->name, {}});
      current = pair.provider->id;
    }
    auto& items = out.back().items;
    // The same form that `resolve_in` takes apart, so a chosen item's id can be used directly as a
    // reference.
    std::string id = fmt::format("provider:{}:{}", pair.provider->id, pair.row->model_id);
    // Rows that share a model id within a provider would get the same reference, so only the first
    // in sort order is listed.
    if (std::none_of(items.begin(), items.end(), [&](const ModelItem& i) { return i.id == id; }))
      items.push_back(ModelItem{id, pair.label, pair.row->tool_usage});
  }
  return out;
}

}  // namespace qv::ai::config
