#include "ai/provider/kinds.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace qv::ai::provider {
namespace {

// clang-format off
constexpr std::array kKinds = {
  //   sdk_id        format                               default_path  own_host
  Kind{"",           &backend::client::kOpenAiFormat,     "/v1",        ""},
  Kind{"anthropic",  &backend::client::kAnthropicFormat,  "/v1",        ""},
  Kind{"generative", &backend::client::kGeminiFormat,     "/v1beta",    ""},
  Kind{"deepseek",   &backend::client::kOpenAiFormat,     "",           "api.deepseek.com"},
};
// clang-format on

// url_kind lower-cases and trims the id it looks up, so a row spelled otherwise
// would be found by kind alone; a repeated id would shadow its second row.
constexpr bool ids_as_synced() {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    const std::string_view id = kKinds[i].sdk_id;
    if (std::ranges::any_of(id, [](char c) { return (c >= 'A' && c <= 'Z') || c == ' ' || c == '\t'; }))
      return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kKinds[j].sdk_id == id) return false;
  }
  return true;
}
static_assert(ids_as_synced(), "kind ids are written in lower case, without white space, once each");

const Kind& row_for(std::string_view sdk_id) {
  auto it = std::ranges::find(kKinds, sdk_id, &Kind::sdk_id);
  return it != kKinds.end() ? *it : kKinds.front();
}

}  // namespace

std::span<const Kind> kinds() { return kKinds; }

const Kind& kind(std::string_view sdk_id) { return row_for(sdk_id); }

const Kind& url_kind(std::string_view sdk_id) { return row_for(text::ascii_lower(text::trim(sdk_id))); }

}  // namespace qv::ai::provider
