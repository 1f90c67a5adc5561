#pragma once
// Numbered sources and the texts an explanation sends to the chat model: the
// system prompt and the first user message. Also the search query taken from a
// selection and whether a selection is worth a web pre-search. Pure text work.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/job/job.h"
#include "ai/tools/search_hit.h"

namespace qv::ai::prompt {

// One numbered source of a run. The run's list of them is the numbering
// authority: an id is never given twice, and a source found again keeps its id.
struct Cited {
  std::string id;  // "n1", "w2": what the model copies into its citation markers
  std::string title;
  std::string snippet;
  std::string domain;
  std::optional<std::string> url;
  std::optional<std::string> note_id;
  bool is_web = false;

  friend bool operator==(const Cited&, const Cited&) = default;
};

// The built-in explanation prompt; the settings window offers the same text.
extern const std::string_view kDefaultPrompt;

// Adds the new hits to the run's list and returns the sources the hits stand
// for (new and already numbered), each once, in hit order.
std::vector<Cited> absorb(std::vector<Cited>& list, std::vector<tools::SearchHit> hits, bool is_web);

// One "[ID: …] label：snippet" line per source, each ending with a line feed.
std::string format_block(std::span<const Cited> sources);

// The first user message: the selection (trimmed, cut at 6000 characters) and
// the numbered sources.
std::string user_prompt(std::string_view text, std::span<const Cited> sources);

std::string system_prompt(std::string_view language, bool tools, std::string_view user_prompt);

// The search query for a selection: its first sentence, at most 200 characters.
std::string retrieval_query(std::string_view text);

bool should_search_web(std::string_view text);

// Punctuation as should_search_web counts it.
bool is_punct(char32_t c);

// The shown form of a source.
Source to_source(const Cited& c);
std::vector<Source> to_sources(std::span<const Cited> list);

}  // namespace qv::ai::prompt
