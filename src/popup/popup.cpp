/*
 * Implements the card's state changes and the texts derived from them. The derived texts are
 * computed from the current fields on each call, so they follow the source, the citations and the
 * phase without any cached copy here.
 */
#include "popup/popup.h"

#include "core/text.h"

namespace qv::popup {

Failure Failure::from(const Error& err) { return Failure{err.message(), false, false, 3}; }

Popup Popup::create(std::string_view title, std::string source, Phase phase, std::string note) {
  Popup p;
  p.title = std::string(title);
  p.source = std::move(source);
  p.phase = std::move(phase);
  p.note = std::move(note);
  return p;
}

// Whatever came from the previous run is dropped, so its citations, notices and copied marks
// cannot appear beside the new answer.
void Popup::restart_explain(std::uint64_t run_id, ModelTag tag) {
  run = run_id;
  model = std::move(tag);
  menu_open = false;
  phase = Waiting{};
  status = "准备中…";
  notices.clear();
  citations.clear();
  cited_ids.clear();
  copied_citation.reset();
  copied = false;
  note_peek.reset();
  body_scroll = ScrollHandle{};
  ++revision;
}

explain_text::Projected Popup::projected(std::string_view answer) const {
  std::vector<std::string> ids;
  ids.reserve(citations.size());
  for (const auto& c : citations) ids.push_back(c.id);
  return explain_text::project(answer, ids, std::holds_alternative<Streaming>(phase));
}

// The pointer refers into citations and is valid only until that vector changes.
const Citation* Popup::citation(std::string_view id) const {
  for (const Citation& c : citations) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

std::string Popup::visible_answer(std::string_view text) const {
  std::string a = explain_text::visible_answer(source, text);
  // An answer that consists only of the echo would leave the card blank, so the full text is
  // returned.
  if (text::trim(a).empty()) return std::string(text);
  return a;
}

std::string Popup::source_text() const {
  if (source_expanded) return source;
  std::string out;
  std::string_view rest = source;
  while (true) {
    // For the last line nl is npos and substr takes the whole rest, which is why the loop ends
    // only after that line is added. "a\r\n\n  b" yields "a b".
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Trimming takes a "\r" before the break along with other white space.
    line = text::trim(line);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::string displayed_source(std::u32string_view chars, std::size_t n) {
  // White space at the cut is removed before the ellipsis: "ab cd" with n = 3 gives "ab…".
  std::u32string_view head = chars.substr(0, n);
  while (!head.empty() && text::is_white_space(head.back())) head.remove_suffix(1);
  std::string out = text::to_utf8(head);
  out += "…";
  return out;
}

}  // namespace qv::popup
