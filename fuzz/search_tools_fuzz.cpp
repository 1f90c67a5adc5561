// The search tools' reading of outside input: the model's tool-call arguments
// and the gateway's web and note replies. A query is valid UTF-8, trimmed and
// at most 200 characters, a plain one passes unchanged, and a second JSON
// wrapping changes nothing; hits keep to their limit, have a title or a
// snippet, no padded text, and only the fields of their kind. The input is
// one text, cut at its first NUL into arguments and reply.
#include "ai/tools/tools.h"
#include "core/json.h"
#include "core/text.h"
#include "fuzz.h"

namespace {

using qv::fuzz::expect;
using Json = nlohmann::ordered_json;

bool trimmed(std::string_view s) { return qv::text::trim(s) == s; }

void check_query(const std::string& q) {
  expect(qv::text::is_valid_utf8(q), "a query is valid UTF-8");
  expect(trimmed(q), "a query is trimmed");
  expect(qv::text::char_count(q) <= 200, "a query has at most 200 characters");
}

void check_hits(const std::vector<qv::ai::tools::SearchHit>& hits, std::uint32_t limit, bool web) {
  expect(hits.size() <= limit, "no more hits than asked for");
  for (const auto& h : hits) {
    expect(!h.title.empty() || !h.snippet.empty(), "a hit has a title or a snippet");
    expect(trimmed(h.title) && trimmed(h.snippet) && trimmed(h.domain), "a hit holds no padded text");
    if (web) {
      expect(!h.note_id, "a web hit names no note");
      expect(!h.url || (!h.url->empty() && trimmed(*h.url)), "a web hit's address is not blank");
    } else {
      expect(!h.url && h.domain.empty(), "a note hit has no address");
      expect(!h.note_id || (!h.note_id->empty() && trimmed(*h.note_id)), "a note id is not blank");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::ai::tools;
  const auto [arguments, reply] = qv::fuzz::split(qv::fuzz::text(data, size));

  const std::string query = query_arg(arguments);
  check_query(query);
  // Arguments that are themselves a JSON string are already the twice-serialised form.
  const auto as_json = qv::json::parse(arguments);
  if (qv::text::is_valid_utf8(arguments) && !(as_json && as_json->is_string())) {
    const std::string twice = Json(std::string(arguments)).dump();
    expect(query_arg(twice) == query, "arguments serialised twice read the same");
  }

  // The arguments as a query of their own, written as a model writes them.
  const std::string wrapped =
      Json{{"query", std::string(arguments)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string own = query_arg(wrapped);
  check_query(own);
  if (qv::text::is_valid_utf8(arguments) && trimmed(arguments) && qv::text::char_count(arguments) <= 200)
    expect(own == arguments, "a plain query passes unchanged");

  const auto parsed = qv::json::parse(reply);
  if (!parsed) return 0;
  for (std::uint32_t limit : {0u, 1u, kWebLimit}) check_hits(read_web_hits(*parsed, limit), limit, true);
  for (std::uint32_t limit : {0u, 1u, kNotesTopK}) check_hits(read_note_hits(*parsed, limit), limit, false);
  return 0;
}
