/*
 * Builds the model's texts from a selection and the run's numbered sources, and judges from the
 * selection's shape whether to search the web and with which words. absorb gives every new source
 * its id in the caller's list, format_block prints those ids, and the citation rule in the system
 * prompt tells the model to copy them, so an id must not change during a run. No state is kept
 * here between calls.
 */
#include "ai/prompt/prompt.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::ai::prompt {

const std::string_view kDefaultPrompt =
    "你是 QuorVane 的解释助手。用户划选了一段文字，请结合给出的来源解释它。\n"
    "请用{语言}回答。\n"
    "第一句直接给出解释，关键词可以加粗；需要时再用 2\u20134 个简短的列表项补充。\n"
    "不要写「核心解释」「要点」「总结」「一点提醒」这类标签或小标题，段落保持简短。\n"
    "不要复述原文，也不要把原文用代码块再贴一遍，直接从核心解释开始。\n"
    "默认控制在 300 字以内；内容复杂时可以更长。";

namespace {

// The model copies these markers verbatim; the projection resolves them.
constexpr std::string_view kCitationRule =
    "来源都带 ID（如 n1、w2）。每个由来源支持的事实句或列表项末尾紧跟 `{{cite:ID}}`，逐字复制 ID；"
    "同时用到多个来源就连写，如 `{{cite:n1}}{{cite:w2}}`。不加「来源：」前缀，不另建来源段落，"
    "不写 [1] 这样的编号。只引用你实际用到的来源，没用到的不要引用；来源无法支持的内容不加引用，"
    "也不要编造 ID。";

constexpr std::string_view kNoteRule = "如果用到了用户自己的笔记，要明确写出「你在笔记《标题》里记过…」。";
// Brings its own leading line feed, as system_prompt adds none before it.
constexpr std::string_view kToolHint = "\n需要更多信息时可以调用 search_web 或 search_notes。搜索词要短。";

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string_view language_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames{{
      {"zh", "简体中文"},
      {"zh-Hant", "繁體中文"},
      {"en", "English"},
      {"ja", "日本語"},
      {"ko", "한국어"},
      {"fr", "法语"},
      {"de", "德语"},
      {"es", "西班牙语"},
      {"it", "意大利语"},
      {"pt", "葡萄牙语"},
      {"ru", "俄语"},
  }};
  for (const auto& [c, name] : kNames) {
    if (c == code) return name;
  }
  // Codes are compared exactly, so an unlisted spelling such as "EN" also ends up here.
  return "简体中文";
}

// Goes on after each hit in the source, so inserted text is not searched again. `from` must not be
// empty: the position would never advance.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool is_sentence_end(char32_t c) {
  return c == U'!' || c == U'.' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

}  // namespace

std::vector<Cited> absorb(std::vector<Cited>& list, std::vector<tools::SearchHit> hits, bool is_web) {
  std::vector<Cited> shown;
  for (auto& hit : hits) {
    // Nothing to show or cite, so the hit uses up no number.
    if (blank(hit.title) && blank(hit.snippet)) continue;
    auto existing = std::find_if(list.begin(), list.end(), [&](const Cited& c) {
      // The presence tests matter: two empty optionals compare equal, and without them any two
      // hits lacking a note id would count as one source.
      return (hit.note_id && c.note_id == hit.note_id) || (hit.url && c.url == hit.url);
    });
    if (existing != list.end()) {
      // Two hits of one batch may stand for the same source.
      bool already =
          std::any_of(shown.begin(), shown.end(), [&](const Cited& c) { return c.id == existing->id; });
      if (!already) shown.push_back(*existing);
      continue;
    }
    // Each kind is numbered on its own: after n1, w1, n2 the next web page is w2. Ids stay unique
    // only while entries are never removed from the list.
    auto same_kind =
        std::count_if(list.begin(), list.end(), [&](const Cited& c) { return c.is_web == is_web; });
    Cited c;
    c.id = fmt::format("{}{}", is_web ? "w" : "n", same_kind + 1);
    c.title = blank(hit.title) ? std::string("未命名") : std::move(hit.title);
    c.snippet = std::move(hit.snippet);
    c.domain = std::move(hit.domain);
    c.url = std::move(hit.url);
    c.note_id = std::move(hit.note_id);
    c.is_web = is_web;
    list.push_back(c);
    // Moves from `c`, so it has to come after the copy into the run's list.
    shown.push_back(std::move(c));
  }
  return shown;
}

std::string format_block(std::span<const Cited> sources) {
  std::string out;
  for (const auto& c : sources) {
    std::string label;
    if (!c.is_web) {
      // The same 《title》 form that kNoteRule asks the model to use when it names a note.
      label = fmt::format("笔记《{}》", c.title);
    } else if (!c.domain.empty()) {
      label = fmt::format("网页《{}》（{}）", c.title, c.domain);
    } else {
      label = fmt::format("网页《{}》", c.title);
    }
    // Only the printed snippet is cut; the source keeps its full text.
    out += fmt::format("[ID: {}] {}：{}\n", c.id, label, text::take_chars(c.snippet, 400));
  }
  return out;
}

std::string user_prompt(std::string_view selection, std::span<const Cited> sources) {
  std::string_view t = text::trim(selection);
  std::string body(t);
  // Counted after trimming: 6000 characters go in whole, 6001 become the first 6000 plus the
  // remark that the selection was cut.
  if (text::char_count(t) > 6000) body = std::string(text::take_chars(t, 6000)) + "…（选区已截断）";
  std::string out = fmt::format("<selected>\n{}\n</selected>", body);
  if (!sources.empty()) {
    out += "\n\n参考来源：\n";
    out += format_block(sources);
  }
  return out;
}

// The note and citation rules are appended to whichever base is used, so a custom prompt cannot
// drop them.
std::string system_prompt(std::string_view language, bool tools, std::string_view user_prompt) {
  std::string_view base = text::trim(user_prompt);
  if (base.empty()) base = kDefaultPrompt;
  // Done before the rules are appended, so the placeholder is replaced in the base prompt only.
  std::string out = replace_all(base, "{语言}", language_name(language));
  out += "\n";
  out += kNoteRule;
  out += "\n";
  out += kCitationRule;
  if (tools) out += kToolHint;
  return out;
}

std::string retrieval_query(std::string_view t) {
  std::string_view trimmed = text::trim(t);
  std::u32string chars = text::to_u32(trimmed);
  auto stop =
      std::find_if(chars.begin(), chars.end(), [](char32_t c) { return c == U'\n' || is_sentence_end(c); });
  // The end mark is left out: "RAII. It frees" gives "RAII". Kept in a named string because `base`
  // is a view into it.
  std::string head = text::to_utf8(std::u32string_view(chars.data(), stop - chars.begin()));
  std::string_view base = text::trim(head);
  // A selection that opens with an end mark, such as "?abc", has an empty first sentence; the
  // whole selection is used instead.
  if (base.empty()) base = trimmed;
  return std::string(text::take_chars(base, 200));
}

bool is_punct(char32_t c) {
  // The four ASCII runs around the digits and letters.
  if ((c >= U'!' && c <= U'/') || (c >= U':' && c <= U'@') || (c >= U'[' && c <= U'`') ||
      (c >= U'{' && c <= U'~')) {
    return true;
  }
  switch (c) {
    case U'\u00B7':
    case U'\u2014':
    case U'\u2026':
    case U'\u3001':
    case U'\u3002':
    case U'\u300A':
    case U'\u300B':
    case U'\u300C':
    case U'\u300D':
    case U'\u300E':
    case U'\u300F':
    case U'\u3010':
    case U'\u3011':
    case U'\uFF01':
    case U'\uFF08':
    case U'\uFF09':
    case U'\uFF0C':
    case U'\uFF1A':
    case U'\uFF1B':
    case U'\uFF1F':
      return true;
    default:
      return false;
  }
}

// The tests run from short to long and their order counts: up to 80 characters pass whatever they
// hold, and the later tests see only longer text.
bool should_search_web(std::string_view t) {
  std::string_view trimmed = text::trim(t);
  std::u32string chars = text::to_u32(trimmed);
  const std::size_t n = chars.size();
  if (n == 0) return false;
  if (n <= 80) return true;
  // 81 to 120 characters without a space or mark are taken as one unbroken term.
  if (n <= 120 && std::none_of(chars.begin(), chars.end(),
                               [](char32_t c) { return text::is_white_space(c) || is_punct(c); })) {
    return true;
  }
  if (chars.find(U'\n') != std::u32string::npos) return false;
  if (n > 200) return false;
  // Two end marks make it a passage, even when it closes with a question mark.
  if (std::count_if(chars.begin(), chars.end(), is_sentence_end) >= 2) return false;
  if (chars.back() == U'?' || chars.back() == U'\uFF1F') return true;
  // These count anywhere in the text, while the English words below must open it.
  for (std::string_view w : {"什么", "为什么", "为何", "怎么", "如何", "哪"}) {
    if (trimmed.find(w) != std::string_view::npos) return true;
  }
  std::u32string lower = chars;
  for (auto& c : lower) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  }
  for (std::u32string_view w : {U"what", U"why", U"how", U"who"}) {
    if (!lower.starts_with(w)) continue;
    if (lower.size() == w.size()) return true;
    char32_t next = lower[w.size()];
    // The word must end here: "However" does not pass as "how", but "what's" passes because the
    // apostrophe is punctuation.
    if (text::is_white_space(next) || is_punct(next)) return true;
  }
  return false;
}

Source to_source(const Cited& c) {
  // Filled by position, and Source has domain before snippet where Cited has them the other way
  // round; both are strings, so a swap would still compile.
  return Source{c.id, c.title, c.is_web ? c.domain : std::string(), c.snippet, c.url, c.note_id};
}

std::vector<Source> to_sources(std::span<const Cited> list) {
  std::vector<Source> out;
  out.reserve(list.size());
  for (const auto& c : list) out.push_back(to_source(c));
  return out;
}

}  // namespace qv::ai::prompt
