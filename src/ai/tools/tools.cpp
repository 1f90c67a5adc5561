/*
 * Turns a model's tool call into a gateway search and the reply into search hits. execute takes
 * the query out of the arguments, picks the search by tool name and turns a failed call into text,
 * so the model gets a result either way. Both searches clean the query, post it and pass the reply
 * to a reader that tolerates missing or oddly typed members. No state is kept between calls.
 */
#include "ai/tools/tools.h"

#include <fmt/format.h>

#include "ai/url/whatwg.h"
#include "core/endpoints.h"
#include "core/json.h"
#include "core/text.h"

namespace qv::ai::tools {
namespace {

using Json = nlohmann::ordered_json;

// Selections may hold invalid UTF-8, which JSON cannot carry. The cut may fall
// right after white space, which goes as well.
std::string prepare(std::string_view query) {
  // Trimming comes before the cut so that leading white space does not use up part of the 200
  // characters.
  return std::string(text::trim_end(text::to_valid_utf8(text::take_chars(text::trim(query), 200))));
}

// A member as trimmed text; missing or not a string counts as empty.
std::string member_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return std::string(text::trim(it->get_ref<const std::string&>()));
}

// The id may arrive as a string or a whole number and comes back as text; blank strings and other
// types, such as 1.5, give nothing.
std::optional<std::string> note_id_of(const Json& hit) {
  if (!hit.is_object()) return std::nullopt;
  auto anchor = hit.find("anchor");
  if (anchor == hit.end() || !anchor->is_object()) return std::nullopt;
  auto id = anchor->find("sourceId");
  if (id == anchor->end()) return std::nullopt;
  if (id->is_string()) {
    std::string t(text::trim(id->get_ref<const std::string&>()));
    if (t.empty()) return std::nullopt;
    return t;
  }
  // Unsigned is tested first because the library counts unsigned values as integers too; read as
  // signed, one above 2^63 - 1 would turn negative.
  if (id->is_number_unsigned()) return std::to_string(id->get<std::uint64_t>());
  if (id->is_number_integer()) return std::to_string(id->get<std::int64_t>());
  return std::nullopt;
}

const Json* array_member(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_array()) return nullptr;
  return &*it;
}

}  // namespace

std::vector<SearchHit> read_web_hits(const Json& reply, std::uint32_t limit) {
  std::vector<SearchHit> hits;
  const Json* results = array_member(reply, "results");
  if (!results) return hits;
  for (const Json& r : *results) {
    // The limit counts hits that were kept: with a limit of 5 and one blank row among the first
    // six, the other five are returned.
    if (hits.size() >= limit) break;
    SearchHit h;
    h.title = member_text(r, "title");
    h.snippet = member_text(r, "snippet");
    if (h.snippet.empty()) h.snippet = member_text(r, "text");
    if (std::string u = member_text(r, "url"); !u.empty()) h.url = std::move(u);
    h.domain = member_text(r, "domain");
    // The URL's host stands in for a missing domain; a URL that does not parse leaves the domain
    // empty but stays in the hit.
    if (h.domain.empty() && h.url) {
      if (auto parsed = url::parse(*h.url)) h.domain = parsed->host;
    }
    if (h.title.empty() && h.snippet.empty()) continue;
    hits.push_back(std::move(h));
  }
  return hits;
}

std::vector<SearchHit> read_note_hits(const Json& reply, std::uint32_t top_k) {
  std::vector<SearchHit> hits;
  const Json* list = array_member(reply, "hits");
  if (!list) return hits;
  for (const Json& r : *list) {
    if (hits.size() >= top_k) break;
    SearchHit h;
    h.title = member_text(r, "docTitle");
    if (h.title.empty()) h.title = member_text(r, "title");
    h.snippet = member_text(r, "snippet");
    h.note_id = note_id_of(r);
    if (h.title.empty() && h.snippet.empty()) continue;
    hits.push_back(std::move(h));
  }
  return hits;
}

Hits search_web(std::string_view token, std::string_view query, std::uint32_t limit,
                std::chrono::milliseconds timeout) {
  std::string q = prepare(query);
  // A blank query yields an empty hit list without a request, so it does not count as an error.
  if (q.empty()) return std::vector<SearchHit>{};
  Json body = Json::object();
  body["query"] = q;
  body["limit"] = limit;
  auto reply =
      http::post_json(endpoints().gateway + "/api/openapi/web/search", token, std::move(body), timeout);
  if (!reply) return std::unexpected(reply.error());
  return read_web_hits(*reply, limit);
}

Hits search_notes(std::string_view token, std::string_view query, std::uint32_t top_k,
                  std::chrono::milliseconds timeout) {
  std::string q = prepare(query);
  if (q.empty()) return std::vector<SearchHit>{};
  Json body = Json::object();
  body["query"] = q;
  body["topK"] = top_k;
  body["mode"] = "hybrid";
  body["sourceTypes"] = Json::array({"note"});
  auto reply = http::post_json(endpoints().gateway + "/api/rtrv/search", token, std::move(body), timeout);
  if (!reply) return std::unexpected(reply.error());
  return read_note_hits(*reply, top_k);
}

ToolResult execute(std::string_view name, std::string_view arguments, std::string_view token,
                   std::chrono::milliseconds timeout) {
  std::string q = query_arg(arguments);
  if (name == "search_notes") {
    auto hits = search_notes(token, q, kNotesTopK, timeout);
    if (!hits) return http::CallError::for_search(hits.error(), "笔记搜索");
    return std::move(*hits);
  }
  if (name == "search_web") {
    auto hits = search_web(token, q, kWebLimit, timeout);
    if (!hits) return http::CallError::for_search(hits.error(), "网页搜索");
    return std::move(*hits);
  }
  return fmt::format("未知工具 {}", name);
}

std::string query_arg(std::string_view arguments) {
  auto parsed = json::parse(arguments);
  Json value = parsed ? std::move(*parsed) : Json(nullptr);
  if (value.is_string()) {
    // Arguments serialised twice parse to a string that itself holds JSON, so "{\"query\":\"x\"}"
    // with its outer quotes is parsed once more and gives x. If the inner text is not JSON, value
    // stays a string and the result is empty.
    if (auto inner = json::parse(value.get_ref<const std::string&>())) value = std::move(*inner);
  }
  if (!value.is_object()) return {};
  auto it = value.find("query");
  if (it == value.end() || !it->is_string()) return {};
  return prepare(it->get_ref<const std::string&>());
}

}  // namespace qv::ai::tools
