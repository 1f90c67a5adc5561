/*
 * Rewrites a provider address into a canonical base URL. normalize_base_url adds a missing scheme,
 * parses, strips query, fragment and a pasted endpoint, then fits the path to the provider kind
 * and removes trailing slashes. The endpoint goes before the path is judged, so an address that
 * held nothing but an endpoint still receives the kind's default path.
 */
#include "ai/url/url.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ai/provider/kinds.h"
#include "ai/url/whatwg.h"
#include "core/text.h"

namespace qv::ai::url {
namespace {

using text::ascii_lower;

// Drops a pasted endpoint path ("…/chat/completions", "…/models") so that the
// chat client can append its own.
void drop_endpoint_suffix(Url& url) {
  // Empty segments are left out so that a trailing slash cannot hide the endpoint:
  // /v1/chat/completions/ is reduced to v1.
  std::vector<std::string> kept;
  for (const auto& seg : url.path)
    if (!seg.empty()) kept.push_back(seg);
  bool dropped = false;
  // The pair is tested before the single names, since completions alone would match below and
  // leave chat behind.
  if (kept.size() >= 2 && ascii_lower(kept[kept.size() - 2]) == "chat" &&
      ascii_lower(kept.back()) == "completions") {
    kept.resize(kept.size() - 2);
    dropped = true;
  } else if (!kept.empty()) {
    static constexpr std::array<std::string_view, 5> kSuffixes = {"models", "messages", "responses",
                                                                  "embeddings", "completions"};
    std::string last = ascii_lower(kept.back());
    for (auto suffix : kSuffixes)
      if (last == suffix) dropped = true;
    if (dropped) kept.pop_back();
  }
  if (!dropped) return;
  // One empty segment stands for the root, which path_text renders as "/".
  url.path = kept.empty() ? std::vector<std::string>{""} : kept;
}

// "/v1beta" as the segments of a parsed path.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  while (path.starts_with('/')) {
    path.remove_prefix(1);
    std::size_t end = std::min(path.find('/'), path.size());
    out.emplace_back(path.substr(0, end));
    path.remove_prefix(end);
  }
  return out;
}

}  // namespace

bool has_http(std::string_view text) {
  std::string lower = ascii_lower(text.substr(0, 8));
  return lower.starts_with("https://") || lower.starts_with("http://");
}

std::optional<std::string> normalize_base_url(std::string_view sdk, std::string_view base_url) {
  std::string_view trimmed = text::trim(base_url);
  if (trimmed.empty()) return std::nullopt;
  bool http = has_http(trimmed);
  if (!http && trimmed.find("://") != std::string_view::npos) return std::nullopt;
  std::string candidate = http ? std::string(trimmed) : "https://" + std::string(trimmed);
  auto url = parse(candidate);
  if (!url) return std::nullopt;
  url->query.reset();
  url->fragment.reset();

  const provider::Kind& kind = provider::url_kind(sdk);
  drop_endpoint_suffix(*url);

  std::string path = url->path_text();
  if (!kind.own_host.empty() && url->host == kind.own_host) {
    // The kind's own host documents "/v1" only as a legacy alias of the root.
    std::string_view p = path;
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (ascii_lower(p) == "/v1") url->path = {""};
  } else if (!kind.default_path.empty() && path == "/") {
    url->path = segments(kind.default_path);
  }

  std::string out = url->without_query();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> endpoint_base(std::string_view sdk, std::string_view base_url) {
  auto base = normalize_base_url(sdk, base_url);
  if (!base) return std::nullopt;
  // The base arrives without trailing slashes, so adding one here gives exactly one.
  if (!base->ends_with('/')) *base += '/';
  return base;
}

}  // namespace qv::ai::url
