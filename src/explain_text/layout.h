#pragma once
// Reads a projected answer (chips already in place) as a small line-based
// Markdown dialect: one block per non-blank line, fenced code kept whole, and
// each text block split into plain, bold and code runs, citation chips and
// web links. `wrap_units` cuts text into the pieces between which a line may
// break. Both are pure and cheap enough to run on every redraw of a card.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::explain_text {

enum class BlockKind { Paragraph, Heading, Bullet, Numbered, Quote };

struct Text {
  std::string text;
  bool bold = false;
  bool code = false;  // inline code, never bold
  friend bool operator==(const Text&, const Text&) = default;
};
struct Cite {
  std::uint64_t n = 0;  // saturates at the largest value
  friend bool operator==(const Cite&, const Cite&) = default;
};
struct Link {
  std::string label;
  std::string url;
  friend bool operator==(const Link&, const Link&) = default;
};
using Run = std::variant<Text, Cite, Link>;

struct TextBlock {
  std::vector<Run> runs;
  BlockKind kind = BlockKind::Paragraph;
  std::string marker;  // Numbered only: digits and "." or ")"
  unsigned level = 0;  // list nesting 0..3; 0 for every other kind
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
// A fenced block as written, fences included, every line ending in "\n".
struct CodeBlock {
  std::string text;
  friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};
using Block = std::variant<TextBlock, CodeBlock>;

std::vector<Block> layout(std::string_view display);

// Units whose concatenation is `text`: a word with one trailing space, a
// lone space, or any other single character.
std::vector<std::string> wrap_units(std::string_view text);

}  // namespace qv::explain_text
