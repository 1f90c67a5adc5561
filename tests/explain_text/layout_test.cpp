/*
 * Table tests for layout(), which splits an answer into blocks and runs, and for wrap_units(),
 * which splits text into pieces for line breaking. Both results are flattened into one string, by
 * describe() and units(), so that a row can state its expectation as plain text. The wrap flag of
 * a row picks which of the two functions gets the input.
 */
#include "explain_text/layout.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qv::explain_text {
namespace {

// One line per block: kind, level, marker, then the runs, so a table row
// reads like the card it describes. Text runs are quoted, bold with "*",
// code with "`"; chips are "#n"; links "label->url".
std::string describe(const std::vector<Block>& blocks) {
  std::string out;
  for (const Block& block : blocks) {
    if (const auto* code = std::get_if<CodeBlock>(&block)) {
      out += fmt::format("code[{}]\n", code->text);
      continue;
    }
    // A block is either code or text; should the variant gain a third type, std::get throws here
    // instead of printing something misleading.
    const auto& b = std::get<TextBlock>(block);
    // The letters are indexed by the numeric value of kind, so they must keep the order of that
    // enum and grow with it.
    constexpr const char* kKinds[] = {"P", "H", "B", "N", "Q"};
    // Level and marker are printed without a gap: "N01.:" is a numbered item at level 0 with the
    // marker "1.".
    out += fmt::format("{}{}{}:", kKinds[static_cast<int>(b.kind)], b.level, b.marker);
    for (const Run& run : b.runs) {
      if (const auto* t = std::get_if<Text>(&run)) {
        // Code is tested before bold, so a run with both flags set would print only the backquote.
        out += fmt::format(" {}'{}'", t->code ? "`" : t->bold ? "*" : "", t->text);
      } else if (const auto* c = std::get_if<Cite>(&run)) {
        out += fmt::format(" #{}", c->n);
      } else {
        const auto& l = std::get<Link>(run);
        out += fmt::format(" {}->{}", l.label, l.url);
      }
    }
    out += '\n';
  }
  return out;
}

// The bar shows where one unit ends, which makes a lone space visible: "Hello | |world" is three
// units, the second a single space.
std::string units(std::string_view text) { return fmt::format("{}", fmt::join(wrap_units(text), "|")); }

const std::string kChip3 = "\uE0003\uE001";

TEST(AnswerLayout, Table) {
  // In the list row, indents of 0, 2, 5 and 8 spaces give levels 0 to 3, while headings and quotes
  // stay at 0 when indented. The saturated chip number is 2^64 - 1. A \x escape swallows all hex
  // digits after it, so a cut byte in these strings must be followed by another kind of character
  // or by the end of the literal.
  const struct {
    const char* name;
    std::string input;
    std::string expected;  // describe(layout(input)), or the units joined by "|" for wrap rows
    bool wrap = false;
  } rows[] = {
      {"every non-blank line is one block", "one\n\ntwo\r\nthree\n\n", "P0: 'one'\nP0: 'two'\nP0: 'three'\n"},
      {"fenced code keeps its fences", "a\n```cpp\nx[1] = 2;\n```\nb",
       "P0: 'a'\ncode[```cpp\nx[1] = 2;\n```\n]\nP0: 'b'\n"},
      {"an unterminated fence takes the rest", "  ```\ncode\n\nmore", "code[  ```\ncode\n\nmore\n]\n"},
      {"headings of one to four hashes", "# A\n#### D\n##### E\n#x",
       "H0: 'A'\nH0: 'D'\nP0: '##### E'\nP0: '#x'\n"},
      {"list levels from the indent", "- a\n  * b\n     • c\n        - d\n  # h\n  > q",
       "B0: 'a'\nB1: 'b'\nB2: 'c'\nB3: 'd'\nH0: 'h'\nQ0: 'q'\n"},
      {"numbered items and the ideographic comma", "1. a\n12) b\n3、c\n4、 d\n5.e\n1234. f",
       "N01.: 'a'\nN012): 'b'\nN03.: 'c'\nN04.: 'd'\nP0: '5.e'\nP0: '1234. f'\n"},
      {"short bold lines are headings", "**要点**\n**要点：**\n**Note:**",
       "H0: '要点'\nH0: '要点'\nH0: 'Note'\n"},
      {"a long bold line stays a paragraph", "**" + std::string(25, 'x') + "**",
       "P0: *'" + std::string(25, 'x') + "'\n"},
      {"bold toggles, a single star is text, unclosed bold lasts", "a **b** c*d **e",
       "P0: 'a ' *'b' ' c*d ' *'e'\n"},
      {"inline code is never bold; a lone backquote is text", "**x `y` z** `` w`",
       "P0: *'x ' `'y' *' z' ' ' ' w`'\n"},
      {"chips, an unclosed chip stays text", "词" + kChip3 + "\uE0004 end", "P0: '词' #3 '\uE0004 end'\n"},
      {"a chip number too large saturates", "a\uE00099999999999999999999\uE001",
       "P0: 'a' #18446744073709551615\n"},
      {"markdown links only for http and https", "[文档](https://x.cn/a) [f](ftp://x) [](http://y)",
       "P0: 文档->https://x.cn/a ' [f](ftp://x) ' http://y->http://y\n"},
      {"bare addresses end before the listed punctuation",
       "见https://a.cn/x。和 http://b.cn/y）再 https://c.cn/z.! 以及 https://",
       "P0: '见' https://a.cn/x->https://a.cn/x '。和 ' http://b.cn/y->http://b.cn/y '）再 ' "
       "https://c.cn/z->https://c.cn/z '.! 以及 https://'\n"},
      {"a cut multi-byte character in an address takes no byte after it", "https://a\xE0 b\xF0",
       "P0: https://a\xE0->https://a\xE0 ' b\xF0'\n"},
      {"an address ending in a cut lead byte stops at the end of the text",
       "https://" + std::string(60, 'a') + "\xFF",
       "P0: https://" + std::string(60, 'a') + "\xFF->https://" + std::string(60, 'a') + "\xFF\n"},
      {"wrap: a cut multi-byte character is one unit of its own", "\xE0 ab\xC3", "\xE0| |ab|\xC3", true},
      {"wrap: words keep one trailing space", "Hello  world", "Hello | |world", true},
      {"wrap: url-like tokens stay whole, CJK breaks anywhere", "见a.b/c_d-e#f's。", "见|a.b/c_d-e#f's|。",
       true},
      {"wrap: an empty text has no units", "", "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both branches yield a string, so a failure prints the two descriptions in full.
    EXPECT_EQ(row.wrap ? units(row.input) : describe(layout(row.input)), row.expected);
  }
}

}  // namespace
}  // namespace qv::explain_text
