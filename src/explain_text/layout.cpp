/*
 * Turns display text into blocks of runs, and text into units for line breaking. `layout` cuts the
 * text into lines and goes over them once: a fence line takes in the lines up to its closing
 * fence, a blank line is dropped, and any other line goes to `head_of`, which picks the kind and
 * strips the marker, and then to a RunBuilder for the rest. Until the runs are built the pieces
 * are views into the caller's text; the results own their strings.
 */
#include "explain_text/layout.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/text.h"
#include "explain_text/explain_text.h"

namespace qv::explain_text {
namespace {

constexpr std::string_view kFence = "```";
// Where a bare address ends.
constexpr std::u32string_view kAddressStops = U")<>\u3001\u3002\u300D\u300F\uFF09\uFF0C\uFF1A\uFF1B";

// Bytes of the UTF-8 character at `i`: the length its lead byte announces,
// cut at the first byte that does not continue it or at the end of `s`, so
// a broken sequence never reaches past the text or swallows what follows.
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  // A stray continuation byte (0x80 to 0xBF) counts as one byte, so the result is at least 1 and
  // the loops that add it move on.
  const std::size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t n = 1;
  while (n < want && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

char32_t char_at(std::string_view s, std::size_t i) {
  const std::u32string c = text::to_u32(s.substr(i, char_len(s, i)));
  return c.empty() ? U'\uFFFD' : c[0];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The lines of `s`: split at "\n", a "\r" before it dropped, a last line
// without "\n" kept.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// --- runs ---

class RunBuilder {
 public:
  explicit RunBuilder(std::string_view content) : s_(content) {}

  // Each rule either returns false with `i_` unmoved or consumes its piece and returns true. A
  // character no rule wants goes to `buffer_`, which a rule flushes before it acts, so the runs
  // keep the order of the text.
  std::vector<Run> build() {
    while (i_ < s_.size()) {
      if (!(toggle_bold() || inline_code() || chip() || bracket_link() || bare_address())) plain_char();
    }
    flush();
    return std::move(runs_);
  }

 private:
  void flush() {
    if (buffer_.empty()) return;
    runs_.push_back(Text{std::move(buffer_), bold_, false});
    // A moved-from string has an unspecified value, so it is emptied for the next text.
    buffer_.clear();
  }

  bool toggle_bold() {
    if (s_.substr(i_, 2) != "**") return false;
    // Flushed before the switch, because `flush` stamps the buffered text with the current
    // `bold_`. An unpaired "**" leaves the rest of the line bold.
    flush();
    bold_ = !bold_;
    i_ += 2;
    return true;
  }

  bool inline_code() {
    if (s_[i_] != '`' || i_ + 1 >= s_.size()) return false;
    // Takes the span up to the next backtick at once, so "**", chips and addresses inside it stay
    // literal. An empty pair is consumed without a run; a backtick with no partner stays plain
    // text.
    const std::size_t close = s_.find('`', i_ + 1);
    if (close == std::string_view::npos) return false;
    flush();
    if (close > i_ + 1) runs_.push_back(Text{std::string(s_.substr(i_ + 1, close - i_ - 1)), false, true});
    i_ = close + 1;
    return true;
  }

  bool chip() {
    const auto found = chip_at(s_, i_);
    if (!found) return false;
    flush();
    runs_.push_back(Cite{found->n});
    i_ = found->end;
    return true;
  }

  static bool has_web_scheme(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
  }

  bool bracket_link() {
    if (s_[i_] != '[' || i_ + 1 >= s_.size()) return false;
    const std::size_t close = s_.find(']', i_ + 1);
    // Only "](" directly after the label makes a link, so "[1]" and "[a] (b)" fall through to
    // plain text.
    if (close == std::string_view::npos || close + 1 >= s_.size() || s_[close + 1] != '(' ||
        close + 2 >= s_.size()) {
      return false;
    }
    const std::size_t paren = s_.find(')', close + 2);
    if (paren == std::string_view::npos) return false;
    const std::string_view address = s_.substr(close + 2, paren - close - 2);
    if (!has_web_scheme(address)) return false;
    const std::string_view label = s_.substr(i_ + 1, close - i_ - 1);
    flush();
    runs_.push_back(Link{std::string(label.empty() ? address : label), std::string(address)});
    i_ = paren + 1;
    return true;
  }

  bool bare_address() {
    const std::string_view rest = s_.substr(i_);
    if (!has_web_scheme(rest)) return false;
    const std::size_t scheme = rest.starts_with("https://") ? 8 : 7;
    std::size_t end = scheme;
    while (end < rest.size()) {
      const char32_t c = char_at(rest, end);
      if (text::is_white_space(c) || kAddressStops.find(c) != std::u32string_view::npos) break;
      end += char_len(rest, end);
    }
    while (end > scheme && std::string_view("!,.;").find(rest[end - 1]) != std::string_view::npos) --end;
    if (end == scheme) return false;
    flush();
    const std::string address(rest.substr(0, end));
    runs_.push_back(Link{address, address});
    i_ += end;
    return true;
  }

  void plain_char() {
    const std::size_t n = char_len(s_, i_);
    buffer_.append(s_.substr(i_, n));
    i_ += n;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool bold_ = false;
  std::string buffer_;
  std::vector<Run> runs_;
};

// --- kinds ---

struct Head {
  BlockKind kind;
  std::string_view content;
  std::string marker;
  bool listed = false;  // takes the list level
};

std::optional<Head> heading(std::string_view t) {
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  if (t.size() < 2 || hashes < 1 || hashes > 4 || hashes >= t.size() || t[hashes] != ' ') return std::nullopt;
  return Head{BlockKind::Heading, t.substr(hashes + 1), {}};
}

std::optional<Head> bullet(std::string_view t) {
  for (std::string_view m : {"- ", "* ", "\u2022 "}) {
    if (t.starts_with(m)) return Head{BlockKind::Bullet, t.substr(m.size()), {}, true};
  }
  return std::nullopt;
}

std::optional<Head> numbered(std::string_view t) {
  std::size_t digits = 0;
  while (digits < t.size() && digits < 4 && is_digit(t[digits])) ++digits;
  // Counting goes up to four only to see that a number is too long: "2024. x" stays a paragraph,
  // while "12) x" gives marker "12)" and content "x".
  if (digits < 1 || digits > 3) return std::nullopt;
  const std::string_view rest = t.substr(digits);
  const std::string number(t.substr(0, digits));
  if (rest.size() >= 2 && (rest[0] == '.' || rest[0] == ')') && rest[1] == ' ') {
    return Head{BlockKind::Numbered, rest.substr(2), number + rest[0], true};
  }
  constexpr std::string_view kComma = "\u3001";
  if (rest.starts_with(kComma)) {
    std::string_view content = rest.substr(kComma.size());
    if (content.starts_with(' ')) content.remove_prefix(1);
    return Head{BlockKind::Numbered, content, number + ".", true};
  }
  return std::nullopt;
}

// A short line wholly in bold is a heading.
std::optional<Head> bold_heading(std::string_view t) {
  // More than three bytes are needed, since in "***" the two markers would overlap and `t.size() -
  // 4` would wrap round.
  if (t.size() <= 3 || !t.starts_with("**") || !t.ends_with("**")) return std::nullopt;
  std::string_view inner = t.substr(2, t.size() - 4);
  while (true) {
    if (inner.ends_with(':')) {
      inner.remove_suffix(1);
    } else if (inner.ends_with("\uFF1A")) {
      inner.remove_suffix(3);
    } else {
      break;
    }
  }
  // Handed back with its markers, so RunBuilder still sets the bold: "**a** and **b**" has the
  // inner text "a** and **b". A heading gets the text without markers and final colons.
  if (inner.empty() || inner.find("**") != std::string_view::npos || text::char_count(inner) >= 25) {
    return Head{BlockKind::Paragraph, t, {}};
  }
  return Head{BlockKind::Heading, inner, {}};
}

Head head_of(std::string_view t) {
  for (auto rule : {heading, bullet, numbered}) {
    if (auto h = rule(t)) return std::move(*h);
  }
  if (t.starts_with('>')) return Head{BlockKind::Quote, text::trim_start(t.substr(1)), {}};
  if (auto h = bold_heading(t)) return std::move(*h);
  return Head{BlockKind::Paragraph, t, {}};
}

TextBlock text_block(std::string_view line) {
  const std::string_view t = text::trim(line);
  const std::size_t indent = line.size() - text::trim_start(line).size();
  Head head = head_of(t);
  TextBlock block;
  block.kind = head.kind;
  block.marker = std::move(head.marker);
  // The indent counts bytes of leading white space, two to a level: 5 gives 5 / 2 = 2, and 8 gives
  // 4, capped at 3.
  block.level = head.listed ? static_cast<unsigned>(std::min<std::size_t>(indent / 2, 3)) : 0;
  block.runs = RunBuilder(head.content).build();
  return block;
}

bool opens_fence(std::string_view line) { return text::trim_start(line).starts_with(kFence); }

}  // namespace

std::vector<Block> layout(std::string_view display) {
  const std::vector<std::string_view> lines = lines_of(display);
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (opens_fence(lines[i])) {
      CodeBlock code;
      std::size_t j = i;
      // The opening line is itself a fence, so the end test begins with the line after it (j > i +
      // 1). For the three lines fence, x, fence with i = 0, the loop stops at j = 3. Without a
      // closing fence the block runs to the end of the text.
      do {
        code.text.append(lines[j]).push_back('\n');
        ++j;
      } while (j < lines.size() && !(j > i + 1 && opens_fence(lines[j - 1])));
      blocks.push_back(std::move(code));
      i = j - 1;
      continue;
    }
    if (text::trim(lines[i]).empty()) continue;
    blocks.push_back(text_block(lines[i]));
  }
  return blocks;
}

std::vector<std::string> wrap_units(std::string_view text) {
  const auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) ||
           std::string_view("#'-./_").find(c) != std::string_view::npos;
  };
  std::vector<std::string> units;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_word(c)) {
      word.push_back(c);
      ++i;
      continue;
    }
    if (c == ' ') {
      // With no word pending this is the lone space: "a  b" gives "a ", " " and "b".
      units.push_back(std::move(word) + ' ');
      word.clear();
      ++i;
      continue;
    }
    // A character outside the word set ends the word before it and stands alone: "see a/b，ok"
    // gives "see ", "a/b", "，" and "ok".
    if (!word.empty()) units.push_back(std::exchange(word, {}));
    const std::size_t n = char_len(text, i);
    units.emplace_back(text.substr(i, n));
    i += n;
  }
  if (!word.empty()) units.push_back(std::move(word));
  return units;
}

}  // namespace qv::explain_text
