/*
 * Table tests for the functions that prepare an answer for showing: project() turns citation marks
 * into numbered chips, strip_label() cuts a trailing sources label, norm() evens out white space,
 * visible_answer() hides a repeated selection and locate_snippet() finds quoted text in a body. A
 * table row holds an input and the exact output, and the loop below the table puts the row's name
 * into the failure message. The strings are compared as UTF-8 bytes, so a stray space or line
 * break fails a row.
 */
#include <gtest/gtest.h>

#include "explain_text/explain_text.h"

namespace qv::explain_text {
namespace {

const std::string C1 = "\uE0001\uE001";
const std::string C2 = "\uE0002\uE001";

// One answer with the source ids it may cite, and the three results project() must give for it.
struct Case {
  const char* name;
  std::string answer;
  std::vector<std::string> ids;
  bool streaming;
  // The two forms differ in more than the chip: display loses the space before a chip while plain
  // keeps it, so "A. {{cite:n1}}" gives "A." plus the chip but "A. [1]" in plain.
  std::string display, plain;
  // Ids in the order they are first cited, without repeats; the number in a chip is the position
  // here, counted from 1, and not the position in ids.
  std::vector<std::string> cited;
};

TEST(Project, Table) {
  // With a single known id, a finished answer that cites nothing gets that source added at its
  // end; with two ids nothing is added, so the choice of list matters even in rows without
  // markers.
  const std::vector<std::string> one = {"n1"};
  const std::vector<std::string> two = {"n1", "w1"};
  // The limit of 64 counts what follows "{{cite:", not the whole marker: 64 letters are held back
  // although the marker is then 71 characters long, and 65 make it plain text. Held-back text is
  // missing from both display and plain, even when the answer is final.
  const Case cases[] = {
      {"one marker while streaming", "词{{cite:n1}}", one, true, "词" + C1, "词[1]", {"n1"}},
      {"two markers in a row",
       "A. {{cite:n1}}{{cite:w1}}",
       two,
       false,
       "A." + C1 + C2,
       "A. [1][2]",
       {"n1", "w1"}},
      {"numbered in the order cited, spaces in the id",
       "A{{cite:w1}} B{{cite: n1 }}",
       two,
       false,
       "A" + C1 + " B" + C2,
       "A[1] B[2]",
       {"w1", "n1"}},
      {"unknown ids: a marker vanishes, a bracket stays as text",
       "a{{cite:x9}}b [x9] c",
       two,
       false,
       "ab [x9] c",
       "ab [x9] c",
       {}},
      {"brackets of every form, with and without the cite: prefix",
       "a[n1] b【n1】 c[cite:w1] d[ cite:cite:n1 ]",
       two,
       false,
       "a" + C1 + " b" + C1 + " c" + C2 + " d" + C1,
       "a[1] b[1] c[2] d[1]",
       {"n1", "w1"}},
      {"a Markdown link is never a citation; the same bracket at the end is",
       "see [n1](http://x) and [n1]",
       two,
       false,
       "see [n1](http://x) and" + C1,
       "see [n1](http://x) and [1]",
       {"n1"}},
      {"unfinished marker held back while streaming", "text {{cite:n", two, true, "text ", "text ", {}},
      {"unfinished marker held back when final", "text {{cite:n", two, false, "text ", "text ", {}},
      {"unfinished marker name held back", "text {{ci", two, false, "text ", "text ", {}},
      {"lone brace held back", "text {", two, false, "text ", "text ", {}},
      {"a line break ends an unfinished marker",
       "text {{cite:n1\nmore",
       two,
       false,
       "text {{cite:n1\nmore",
       "text {{cite:n1\nmore",
       {}},
      {"an unfinished marker longer than 64 is text",
       "x {{cite:" + std::string(65, 'a'),
       two,
       false,
       "x {{cite:" + std::string(65, 'a'),
       "x {{cite:" + std::string(65, 'a'),
       {}},
      {"an unfinished marker of 64 is held back",
       "x {{cite:" + std::string(64, 'a'),
       two,
       false,
       "x ",
       "x ",
       {}},
      {"other braces stay", "{braces} stay", two, false, "{braces} stay", "{braces} stay", {}},
      {"the lone source is cited at the end of a final answer",
       "answer",
       one,
       false,
       "answer" + C1,
       "answer[1]",
       {"n1"}},
      {"the lone source is not cited while streaming", "answer", one, true, "answer", "answer", {}},
      {"two sources: none cited at the end", "answer", two, false, "answer", "answer", {}},
      {"empty final answer with the lone source", "", one, false, C1, "[1]", {"n1"}},
      {"the same source twice in a row: one chip, the space before it trimmed",
       "A {{cite:n1}} {{cite:n1}}",
       one,
       false,
       "A" + C1,
       "A [1] ",
       {"n1"}},
      {"a sources label before a chip goes",
       "Fact.\n- 来源：{{cite:n1}}",
       one,
       false,
       "Fact." + C1,
       "Fact.[1]",
       {"n1"}},
      {"a sources label before a bracket goes",
       "Fact 来源：[n1]",
       one,
       false,
       "Fact" + C1,
       "Fact[1]",
       {"n1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Projected p = project(c.answer, c.ids, c.streaming);
    EXPECT_EQ(p.display, c.display);
    EXPECT_EQ(p.plain, c.plain);
    EXPECT_EQ(p.cited, c.cited);
  }
}

// The label goes only from the end of the text, and takes its list dash, bold marks and the white
// space or line break before it along: "line\n- 来源：" leaves "line". Where no label is found the
// text must come back untouched, which is why "  **" keeps its spaces.
TEST(StripLabel, Examples) {
  struct S {
    const char* name;
    std::string in, out;
  };
  const S cases[] = {
      {"Chinese label at the end", "句子来源：", "句子"},
      {"label as a list item", "line\n- 来源：", "line"},
      {"bold label alone", "**来源：**", ""},
      {"English label", "A sentence Sources:", "A sentence"},
      {"label not at the end", "Source: no", "Source: no"},
      {"other label with spaces after", "text 出处:  ", "text"},
      {"emphasis marks alone stay", "  **", "  **"},
      {"empty", "", ""},
      {"labels are case-sensitive", "sources:", "sources:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // strip_label() edits its argument in place, so it works on a copy and the const row stays
    // whole.
    std::string t = c.in;
    strip_label(t);
    EXPECT_EQ(t, c.out);
  }
}

TEST(Norm, CollapsesUnicodeWhiteSpace) {
  // The ideographic space U+3000 and the no-break space U+00A0 count as white space too; a run of
  // mixed kinds becomes one plain space, and runs at either end disappear.
  EXPECT_EQ(norm("  a\n\n b\u3000\tc \u00a0"), "a b c");
  EXPECT_EQ(norm(" \n "), "");
}

TEST(VisibleAnswer, HidesEchoesOnly) {
  // The line break inside the selection lets the rows check that an echo is recognised whatever
  // its spacing and line breaks.
  const std::string sel = "The quick brown fox\njumps over";
  struct V {
    const char* name;
    std::string sel, answer, out;
  };
  // An echo is hidden only when the whole first paragraph, or the whole fenced block, comes from
  // the selection. "The quick brown fox jumps over is a pangram…" says more than the selection and
  // so stays. An open fence is hidden while its text so far still fits the selection, as "The
  // quick bro" does.
  const V cases[] = {
      {"short selections are never hidden", "1234567", "1234567\n\nrest", "1234567\n\nrest"},
      {"the selection with other line breaks and spacing", sel,
       "\n The quick  brown\nfox jumps over\n\n  It means…", "It means…"},
      {"a partial echo inside the selection", sel, "quick brown fox\n\nIt means…", "It means…"},
      {"an echo in quotes or bold is still an echo", sel, "“**The quick brown fox jumps over**”\n\nIt means…",
       "It means…"},
      {"an explanation naming the selection stays", sel,
       "The quick brown fox jumps over is a pangram using every letter.\n\nMore.",
       "The quick brown fox jumps over is a pangram using every letter.\n\nMore."},
      {"no blank line: unchanged", sel, "The quick brown fox jumps over", "The quick brown fox jumps over"},
      {"closed code fence echo", sel, "```text\nThe quick brown fox jumps over\n```\n\nIt means…",
       "It means…"},
      {"code fence echo still being written", sel, "```\nThe quick bro", ""},
      {"a fence alone", sel, "```", ""},
      {"unrelated closed code stays", sel, "```py\nprint(1)\n```\nok", "```py\nprint(1)\n```\nok"},
      {"unrelated open code stays", sel, "```\nsomething else entirely", "```\nsomething else entirely"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The selection comes first and the answer second; both are strings, so swapping them would
    // still compile.
    EXPECT_EQ(visible_answer(c.sel, c.answer), c.out);
  }
}

TEST(LocateSnippet, WholeOrLongestLine) {
  const std::string body = "intro\nThe longest line is here.\nother 中文内容在这里\n";
  EXPECT_EQ(locate_snippet(body, "abc"), std::nullopt);
  // The snippet is trimmed before the search, and the result is a half-open byte range: "intro"
  // fills bytes 0 to 4, so the end is 5.
  EXPECT_EQ(locate_snippet(body, "  intro\n"), (std::pair<std::size_t, std::size_t>{0, 5}));
  // The snippet as a whole is not in the body, so its longest line is looked up alone, without its
  // carriage return. That line starts at byte 6 and ends before byte 31.
  auto r = locate_snippet(body, "short\r\nThe longest line is here.\r\nxx");
  ASSERT_TRUE(r);
  EXPECT_EQ(body.substr(r->first, r->second - r->first), "The longest line is here.");
  // The body does hold the second line, but that line is one character shorter than the first and
  // so is not tried.
  r = locate_snippet(body, "中文内容在这里吗\n中文内容在这里");
  EXPECT_EQ(r, std::nullopt);  // the longest line (first of equals) is not in the body
  EXPECT_EQ(locate_snippet(body, "tiny\nbits"), std::nullopt);
}

}  // namespace
}  // namespace qv::explain_text
