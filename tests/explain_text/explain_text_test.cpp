#include <gtest/gtest.h>

#include "explain_text/explain_text.h"

namespace qv::explain_text {
namespace {

const std::string C1 = "\uE0001\uE001";
const std::string C2 = "\uE0002\uE001";

struct Case {
  std::string answer;
  std::vector<std::string> ids;
  bool streaming;
  std::string display, plain;
  std::vector<std::string> cited;
};

TEST(Project, Table) {
  const std::vector<std::string> one = {"n1"};
  const std::vector<std::string> two = {"n1", "w1"};
  const Case cases[] = {
      {"词{{cite:n1}}", one, true, "词" + C1, "词[1]", {"n1"}},
      {"A. {{cite:n1}}{{cite:w1}}", two, false, "A." + C1 + C2, "A. [1][2]", {"n1", "w1"}},
      {"A{{cite:w1}} B{{cite: n1 }}", two, false, "A" + C1 + " B" + C2, "A[1] B[2]", {"w1", "n1"}},
      // Unknown ids: a marker vanishes, a bracket stays as text.
      {"a{{cite:x9}}b [x9] c", two, false, "ab [x9] c", "ab [x9] c", {}},
      // Brackets of every form, with and without the cite: prefix.
      {"a[n1] b【n1】 c[cite:w1] d[ cite:cite:n1 ]", two, false, "a" + C1 + " b" + C1 + " c" + C2 + " d" + C1,
       "a[1] b[1] c[2] d[1]", {"n1", "w1"}},
      // A Markdown link is never a citation; the same bracket at the end is.
      {"see [n1](http://x) and [n1]", two, false, "see [n1](http://x) and" + C1, "see [n1](http://x) and [1]",
       {"n1"}},
      // Unfinished markers are held back, streaming or not.
      {"text {{cite:n", two, true, "text ", "text ", {}},
      {"text {{cite:n", two, false, "text ", "text ", {}},
      {"text {{ci", two, false, "text ", "text ", {}},
      {"text {", two, false, "text ", "text ", {}},
      {"text {{cite:n1\nmore", two, false, "text {{cite:n1\nmore", "text {{cite:n1\nmore", {}},
      {"x {{cite:" + std::string(65, 'a'), two, false, "x {{cite:" + std::string(65, 'a'),
       "x {{cite:" + std::string(65, 'a'), {}},
      {"x {{cite:" + std::string(64, 'a'), two, false, "x ", "x ", {}},
      {"{braces} stay", two, false, "{braces} stay", "{braces} stay", {}},
      // The lone source is cited at the end of a final answer only.
      {"answer", one, false, "answer" + C1, "answer[1]", {"n1"}},
      {"answer", one, true, "answer", "answer", {}},
      {"answer", two, false, "answer", "answer", {}},
      {"", one, false, C1, "[1]", {"n1"}},
      // The same source twice in a row: one chip; the space before it is trimmed.
      {"A {{cite:n1}} {{cite:n1}}", one, false, "A" + C1, "A [1] ", {"n1"}},
      // A sources label before a chip goes.
      {"Fact.\n- 来源：{{cite:n1}}", one, false, "Fact." + C1, "Fact.[1]", {"n1"}},
      {"Fact 来源：[n1]", one, false, "Fact" + C1, "Fact[1]", {"n1"}},
  };
  for (const auto& c : cases) {
    Projected p = project(c.answer, c.ids, c.streaming);
    EXPECT_EQ(p.display, c.display) << c.answer;
    EXPECT_EQ(p.plain, c.plain) << c.answer;
    EXPECT_EQ(p.cited, c.cited) << c.answer;
  }
}

TEST(StripLabel, Examples) {
  struct S { std::string in, out; };
  const S cases[] = {
      {"句子来源：", "句子"},
      {"line\n- 来源：", "line"},
      {"**来源：**", ""},
      {"A sentence Sources:", "A sentence"},
      {"Source: no", "Source: no"},
      {"text 出处:  ", "text"},
      {"  **", "  **"},
      {"", ""},
      {"sources:", "sources:"},  // case-sensitive
  };
  for (const auto& c : cases) {
    std::string t = c.in;
    strip_label(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
}

TEST(Norm, CollapsesUnicodeWhiteSpace) {
  EXPECT_EQ(norm("  a\n\n b\u3000\tc \u00a0"), "a b c");
  EXPECT_EQ(norm(" \n "), "");
}

TEST(VisibleAnswer, HidesEchoesOnly) {
  const std::string sel = "The quick brown fox\njumps over";
  struct V { std::string sel, answer, out; };
  const V cases[] = {
      // Short selections are never hidden.
      {"1234567", "1234567\n\nrest", "1234567\n\nrest"},
      // The first paragraph is the selection with other line breaks and spacing.
      {sel, "\n The quick  brown\nfox jumps over\n\n  It means…", "It means…"},
      // A partial echo (the paragraph is inside the selection).
      {sel, "quick brown fox\n\nIt means…", "It means…"},
      // The echo in quotes or bold, nothing of its own: still an echo.
      {sel, "“**The quick brown fox jumps over**”\n\nIt means…", "It means…"},
      // A first paragraph that is the explanation and names the selection stays.
      {sel, "The quick brown fox jumps over is a pangram using every letter.\n\nMore.",
       "The quick brown fox jumps over is a pangram using every letter.\n\nMore."},
      // No blank line: unchanged.
      {sel, "The quick brown fox jumps over", "The quick brown fox jumps over"},
      // Code fences: closed echo, still being written, unrelated code.
      {sel, "```text\nThe quick brown fox jumps over\n```\n\nIt means…", "It means…"},
      {sel, "```\nThe quick bro", ""},
      {sel, "```", ""},
      {sel, "```py\nprint(1)\n```\nok", "```py\nprint(1)\n```\nok"},
      {sel, "```\nsomething else entirely", "```\nsomething else entirely"},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_answer(c.sel, c.answer), c.out) << c.answer;
}

TEST(LocateSnippet, WholeOrLongestLine) {
  const std::string body = "intro\nThe longest line is here.\nother 中文内容在这里\n";
  EXPECT_EQ(locate_snippet(body, "abc"), std::nullopt);
  EXPECT_EQ(locate_snippet(body, "  intro\n"), (std::pair<std::size_t, std::size_t>{0, 5}));
  auto r = locate_snippet(body, "short\r\nThe longest line is here.\r\nxx");
  ASSERT_TRUE(r);
  EXPECT_EQ(body.substr(r->first, r->second - r->first), "The longest line is here.");
  r = locate_snippet(body, "中文内容在这里吗\n中文内容在这里");
  EXPECT_EQ(r, std::nullopt);  // the longest line (first of equals) is not in the body
  EXPECT_EQ(locate_snippet(body, "tiny\nbits"), std::nullopt);
}

}  // namespace
}  // namespace qv::explain_text
