#pragma once
// Provider base URLs in one canonical form: scheme, host, port and the API's
// base path, without the endpoint suffix a user may have pasted along with it.

#include <optional>
#include <string>
#include <string_view>

namespace qv::ai::url {

// The canonical base URL, or nothing when `base_url` is not a usable http(s) URL.
// `sdk` is the provider's SDK kind (its `sdk_provider_id`).
std::optional<std::string> normalize_base_url(std::string_view sdk, std::string_view base_url);

// normalize_base_url with exactly one trailing "/", for appending endpoint paths.
std::optional<std::string> endpoint_base(std::string_view sdk, std::string_view base_url);

// True when the text begins with "http://" or "https://" in any letter case.
bool has_http(std::string_view text);

}  // namespace qv::ai::url
