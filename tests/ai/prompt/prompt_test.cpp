/*
 * Checks how search hits become a prompt. absorb() gives hits their IDs and collects them in one
 * list across searches, format_block() writes that list as text, and user_prompt() puts the text
 * after the selection; system_prompt() adds the rules for citing those IDs. The remaining tests
 * cover the query taken from a selection, the decision to search the web, and the change of a
 * cited hit into a Source.
 */
#include <gtest/gtest.h>

#include "ai/prompt/prompt.h"

namespace qv::ai::prompt {
namespace {

using tools::SearchHit;

// Has no URL, so only the note ID can mark two such hits as the same source.
SearchHit note(std::string title, std::string snippet, std::optional<std::string> id) {
  return SearchHit{std::move(title), std::move(snippet), "", std::nullopt, std::move(id)};
}
SearchHit web(std::string title, std::string url, std::string domain = "") {
  return SearchHit{std::move(title), "s", std::move(domain), std::move(url), std::nullopt};
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The list grows over several searches, and notes and web pages count separately. The result holds
// the hits of the current search, each once, even when the list had them already.
TEST(Absorb, NumbersPerKindAndKeepsFirstIds) {
  std::vector<Cited> list;
  auto shown = absorb(list, {note("A", "a", "1"), note("A again", "a", "1"), note("B", "b", "2")}, false);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id, "n1");
  EXPECT_EQ(shown[1].id, "n2");
  EXPECT_EQ(list.size(), 2u);

  shown = absorb(list, {web("W", "https://a.example/x")}, true);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].id, "w1");

  // A later search finding known sources: old ids, nothing added, each once.
  shown = absorb(list, {note("B", "b", "2"), note("B", "b", "2"), note("C", "c", std::nullopt)}, false);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id, "n2");
  EXPECT_EQ(shown[1].id, "n3");
  shown = absorb(list, {web("W2", "https://b.example/")}, true);
  EXPECT_EQ(shown[0].id, "w2");
  // In order of arrival: n1, n2, w1, n3, w2.
  EXPECT_EQ(list.size(), 5u);
}

TEST(Absorb, BlankTitlesAndEmptyHits) {
  std::vector<Cited> list;
  auto shown = absorb(list, {note(" \u3000", "text", std::nullopt), note(" ", "\n", "9")}, false);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "未命名");
  EXPECT_EQ(shown[0].snippet, "text");
  // Hits without note id or url are never duplicates of each other.
  shown = absorb(list, {note(" ", "text", std::nullopt)}, false);
  EXPECT_EQ(shown[0].id, "n2");
}

TEST(FormatBlock, LabelsAndSnippetCut) {
  // The snippet of 401 characters is cut to 400 when it is written out. A page without a domain
  // gets no empty brackets.
  std::vector<Cited> list = {
      {"n1", "笔记A", repeat("字", 401), "", std::nullopt, "1", false},
      {"w1", "页", "s", "a.example", std::string("https://a.example"), std::nullopt, true},
      {"w2", "页2", "t", "", std::string("https://b"), std::nullopt, true},
  };
  EXPECT_EQ(format_block(list), "[ID: n1] 笔记《笔记A》：" + repeat("字", 400) +
                                    "\n[ID: w1] 网页《页》（a.example）：s\n[ID: w2] 网页《页2》：t\n");
  EXPECT_EQ(format_block({}), "");
}

TEST(UserPrompt, TrimsCutsAndAppendsSources) {
  EXPECT_EQ(user_prompt("\n\n  hello \n\n", {}), "<selected>\nhello\n</selected>");
  // Exactly 6000 characters pass unmarked; one more is cut and the cut is noted inside the tags.
  EXPECT_EQ(user_prompt(repeat("中", 6000), {}), "<selected>\n" + repeat("中", 6000) + "\n</selected>");
  EXPECT_EQ(user_prompt(repeat("中", 6001), {}),
            "<selected>\n" + repeat("中", 6000) + "…（选区已截断）\n</selected>");
  std::vector<Cited> list = {{"n1", "T", "s", "", std::nullopt, "1", false}};
  EXPECT_EQ(user_prompt("x", list), "<selected>\nx\n</selected>\n\n参考来源：\n[ID: n1] 笔记《T》：s\n");
}

TEST(SystemPrompt, DefaultLanguageRulesAndTools) {
  const std::string rules =
      "\n如果用到了用户自己的笔记，要明确写出「你在笔记《标题》里记过…」。\n"
      "来源都带 ID（如 n1、w2）。每个由来源支持的事实句或列表项末尾紧跟 `{{cite:ID}}`，逐字复制 ID；"
      "同时用到多个来源就连写，如 `{{cite:n1}}{{cite:w2}}`。不加「来源：」前缀，不另建来源段落，"
      "不写 [1] 这样的编号。只引用你实际用到的来源，没用到的不要引用；来源无法支持的内容不加引用，"
      "也不要编造 ID。";
  // A template of only white space counts as none and gives the default prompt.
  std::string def = system_prompt("en", false, "  \t ");
  EXPECT_TRUE(def.starts_with(
      "你是 QuorVane 的解释助手。用户划选了一段文字，请结合给出的来源解释它。\n请用English回答。\n"));
  EXPECT_NE(def.find("2\u20134 个"), std::string::npos);
  EXPECT_TRUE(def.ends_with("默认控制在 300 字以内；内容复杂时可以更长。" + rules));

  // A custom template is trimmed and has each placeholder replaced, but cannot drop the citation
  // rules, which are added after it. The line about tools comes last, and only when tools are on.
  EXPECT_EQ(
      system_prompt("ja", true, " 用{语言}，{语言}! "),
      "用日本語，日本語!" + rules + "\n需要更多信息时可以调用 search_web 或 search_notes。搜索词要短。");
  EXPECT_EQ(system_prompt("de", false, "plain"), "plain" + rules);

  struct Case {
    const char* code;
    const char* name;
  };
  // Codes are matched exactly, case included: "zh-Hant" is traditional Chinese, while "zh-hant"
  // and the empty code fall back to simplified.
  for (auto c : {Case{"zh", "简体中文"}, Case{"zh-Hant", "繁體中文"}, Case{"zh-hant", "简体中文"},
                 Case{"zh-TW", "简体中文"}, Case{"ko", "한국어"}, Case{"ru", "俄语"}, Case{"", "简体中文"}}) {
    EXPECT_EQ(system_prompt(c.code, false, "{语言}"), c.name + rules) << c.code;
  }
}

TEST(RetrievalQuery, FirstSentenceOrWholeText) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // The cut comes at the first sentence end or line break after trimming. If nothing stands before
  // it, as with a leading full stop, the whole text is used.
  const Case cases[] = {
      {"first sentence, trimmed", "  What is X? More here.", "What is X"},
      {"Chinese full stop", "第一句。第二句", "第一句"},
      {"empty head: the whole trimmed text", "。后面的文字", "。后面的文字"},
      {"leading line break", "  \n line two", "line two"},
      {"exclamation mark", "a ! b", "a"},
      {"cut to 200 characters", repeat("字", 250), repeat("字", 200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retrieval_query(c.in), c.out);
  }
}

TEST(ShouldSearchWeb, Rules) {
  const std::string word100 = repeat("a", 100);
  struct Case {
    const char* name;
    std::string in;
    bool out;
  };
  // Texts are built to pass 80 characters so that the short-text rule does not answer first: 45
  // times "x " is 90. The two-line rows show the edge: 40 + 1 + 39 is 80 and searches, 45 + 1 + 45
  // is 91 and does not.
  const Case cases[] = {
      {"white space only", "  ", false},
      {"at most 80 characters", "short text", true},
      {"one word of at most 120 characters", word100, true},
      {"one space: the later rules, none of which apply", repeat("a", 50) + " " + repeat("a", 49), false},
      {"starts with a question word, hyphen is punctuation", "how-" + repeat("x", 90), true},
      {"a longer word is no question word", "however " + repeat("x", 90), false},
      {"starts with a capitalised question word", "Why " + repeat("x", 90), true},
      {"two lines over 80", repeat("a", 45) + "\n" + repeat("b", 45), false},
      {"two lines at most 80", repeat("a", 40) + "\n" + repeat("b", 39), true},
      {"over 200 characters", repeat("x ", 101), false},
      {"two sentence ends", repeat("x ", 45) + "a. b.", false},
      {"ends with a full-width question mark", repeat("x ", 45) + "ok？", true},
      {"holds a Chinese question word", repeat("x ", 45) + "这是什么", true},
      {"holds a one-character Chinese question word", repeat("x ", 45) + "哪", true},
      {"full-width stop is not punctuation", repeat("\uFF0E", 100), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(should_search_web(c.in), c.out);
  }
}

TEST(IsPunct, Table) {
  for (char32_t c : {U'!', U'/', U':', U'@', U'[', U'`', U'{', U'~', U'\u00B7', U'\u2014', U'\u2026',
                     U'\u3001', U'\u3011', U'\uFF01', U'\uFF08', U'\uFF1F'}) {
    EXPECT_TRUE(is_punct(c)) << static_cast<int>(c);
  }
  // Near neighbours of the accepted characters: the en dash is out though the em dash is in, and
  // the full-width stop is out though the full-width question mark is in.
  for (char32_t c : {U'a', U'0', U' ', U'\uFF0E', U'\u3000', U'\u2013', U'\uFF1C'}) {
    EXPECT_FALSE(is_punct(c)) << static_cast<int>(c);
  }
}

TEST(ToSource, DomainOnlyForWeb) {
  // A domain left on a note must not reach the Source, so it comes out empty.
  Cited n{"n1", "T", "s", "leftover", std::nullopt, "7", false};
  EXPECT_EQ(to_source(n), (Source{"n1", "T", "", "s", std::nullopt, "7"}));
  Cited w{"w1", "T", "s", "d", std::string("u"), std::nullopt, true};
  EXPECT_EQ(to_source(w), (Source{"w1", "T", "d", "s", std::string("u"), std::nullopt}));
}

}  // namespace
}  // namespace qv::ai::prompt
