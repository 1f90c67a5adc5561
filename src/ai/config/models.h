#pragma once
// Model references ("follow", "official:<id>", "provider:<provider>:<model>")
// resolved against the synced configuration, and the model picker's sections.
// Every reference resolves to a usable model; "tovix-flash" is the fallback.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/config/store.h"

namespace qv::ai::config {

inline constexpr const char* kFlashModel = "tovix-flash";
inline constexpr const char* kProModel = "tovix-pro";
inline constexpr const char* kPromptModelRefKey = "ai:prompt_model_ref";

// A managed model of the maker: "tovix-flash" or "tovix-pro".
struct Official {
  std::string id;
  friend bool operator==(const Official&, const Official&) = default;
};

// A model of a synced provider.
struct ThirdParty {
  std::string provider_id;
  std::string sdk_provider_id;  // the provider's endpoint kind
  std::string base_url;         // as stored
  std::string model_id;         // sent to the provider
  std::string label;
  bool tool_usage = false;
  friend bool operator==(const ThirdParty&, const ThirdParty&) = default;
};

struct RuntimeModel {
  std::variant<Official, ThirdParty> model;

  bool is_official() const { return std::holds_alternative<Official>(model); }
  const Official* official() const { return std::get_if<Official>(&model); }
  const ThirdParty* third_party() const { return std::get_if<ThirdParty>(&model); }
  // "Tovix · Flash", "Tovix · Pro", or the provider model's label.
  std::string label() const;
  friend bool operator==(const RuntimeModel&, const RuntimeModel&) = default;
};

// The default model chosen in the note service ("ai:prompt_model_ref").
struct ModelRef {
  std::string model_id;
  std::optional<std::string> provider;
  std::optional<std::string> provider_id;
  std::optional<std::string> api_host;
  bool official = false;
};

struct ModelItem {
  std::string id;  // the model reference that choosing the item saves
  std::string label;
  bool tools = false;
  static ModelItem make(std::string_view id, std::string_view label, bool tools) {
    return ModelItem{std::string(id), std::string(label), tools};
  }
  friend bool operator==(const ModelItem&, const ModelItem&) = default;
};

struct ModelSection {
  std::string title;
  std::vector<ModelItem> items;
  friend bool operator==(const ModelSection&, const ModelSection&) = default;
};

// Locks the configuration.
RuntimeModel resolve(std::string_view reference);
std::vector<ModelSection> model_sections();

// Steps on a store already at hand (the configuration locked).
RuntimeModel resolve_in(const Store& store, std::string_view reference);
RuntimeModel resolve_follow(const Store& store);
const ModelRow* find_enabled(const Store& store, std::string_view provider_id, std::string_view model_id);
ThirdParty third_party(const std::vector<Provider>& providers, const ModelRow& row);
std::optional<ModelRef> read_model_ref(const Json& object);
// The display name unless it is blank, else the model id.
std::string display_label(const ModelRow& row);

}  // namespace qv::ai::config
