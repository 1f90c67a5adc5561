/*
 * Prepares a model's answer for display and finds quoted snippets in a body of text. project()
 * copies the answer through a Projector, which turns markers that name a known source into
 * numbered citations, written as chips in `display` and as [n] in `plain`; chip_at() reads such a
 * chip back. visible_answer() cuts an opening that merely repeats the selection, comparing both
 * sides in the form norm() gives them. locate_snippet() stands apart and returns byte offsets.
 */
#include "explain_text/explain_text.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::explain_text {
namespace {

constexpr std::string_view kMarker = "{{cite:";
constexpr std::string_view kLenticularOpen = "\u3010";
constexpr std::string_view kLenticularClose = "\u3011";

std::string chip(std::size_t n) { return fmt::format("{}{}{}", kChipOpen, n, kChipClose); }

// Compares single bytes, so the sets passed in hold ASCII alone; a byte of a multi-byte character
// cannot match them, and no character is cut in half.
bool is_skippable(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Index after skipping backwards over characters of `set` from `end`.
std::size_t skip_back(std::string_view s, std::size_t end, std::string_view set) {
  while (end > 0 && is_skippable(s[end - 1], set)) --end;
  return end;
}

// Finds `needle` at or after `from`, remembering the last answer so a run of
// openings without a closing does not rescan the rest of the text each time.
struct Finder {
  std::string_view hay;
  std::string_view needle;
  std::size_t searched_from = std::string_view::npos;
  std::size_t found = std::string_view::npos;

  std::size_t at_or_after(std::size_t from) {
    // The last answer still holds when `from` lies between the start of that search and its hit,
    // or when that search found nothing. In "a]b]", asking from 0 finds 1, asking from 1 reuses
    // it, and asking from 2 searches again and finds 3.
    if (searched_from != std::string_view::npos && searched_from <= from &&
        (found == std::string_view::npos || found >= from)) {
      return found;
    }
    searched_from = from;
    found = hay.find(needle, from);
    return found;
  }
};

bool is_id(std::span<const std::string> ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::optional<ChipAt> chip_at(std::string_view text, std::size_t at) {
  // `at` may equal text.size(), which gives nullopt, but substr throws when it is larger.
  if (!text.substr(at).starts_with(kChipOpen)) return std::nullopt;
  const std::size_t first = at + kChipOpen.size();
  std::size_t j = first;
  std::uint64_t n = 0;
  for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) {
    const auto d = static_cast<std::uint64_t>(text[j] - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Stops at the largest value instead of wrapping round: n * 10 + d fits exactly when n <=
    // (kMax - d) / 10. "12" goes 0, 1, 12. The digits as written are returned too.
    n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
  }
  if (j == first || !text.substr(j).starts_with(kChipClose)) return std::nullopt;
  return ChipAt{text.substr(first, j - first), n, j + kChipClose.size()};
}

void Projected::cite(const std::string& id) {
  auto it = std::find(cited.begin(), cited.end(), id);
  // Numbers follow the order of first citation: with {a, b} cited, b gives 2 and a new c gives 3.
  // The iterator is used before push_back, which may invalidate it.
  std::size_t n = static_cast<std::size_t>(it - cited.begin()) + 1;
  if (it == cited.end()) cited.push_back(id);
  strip_label(display);
  strip_label(plain);
  display.erase(skip_back(display, display.size(), " \t"));
  std::string c = chip(n);
  // The same source cited twice in a row gets one chip. Returning before `plain` is touched keeps
  // both texts in step.
  if (display.ends_with(c)) return;
  display += c;
  plain += fmt::format("[{}]", n);
}

void strip_label(std::string& t) {
  static constexpr std::array<std::string_view, 6> kLabels = {"来源：", "来源:",   "出处：",
                                                              "出处:",  "Source:", "Sources:"};
  if (t.empty()) return;
  // Skips trailing blanks and asterisks, so a label in bold such as "**Source:**" is found too.
  std::size_t end = skip_back(t, t.size(), "\t *");
  if (end == 0) return;
  std::string_view before(t.data(), end);
  auto label =
      std::find_if(kLabels.begin(), kLabels.end(), [&](std::string_view l) { return before.ends_with(l); });
  if (label == kLabels.end()) return;
  std::size_t cut = end - label->size();
  t.erase(cut);
  std::size_t rest = skip_back(t, cut, "\t *");
  // Nothing but blanks and asterisks stood before the label, so the text ends up empty.
  if (rest == 0) {
    t.clear();
    return;
  }
  // Text that touches the label stays as it is: "A来源：" becomes "A".
  if (t[rest - 1] != '\n' && rest == cut) return;
  // Takes a list dash along with the label: "Text.\n- 来源：" shrinks to "Text.\n- ", then "Text.\n",
  // and the trim below leaves "Text.".
  rest = skip_back(t, rest, "\t -");
  t.erase(rest);
  t.erase(text::trim_end(t).size());
}

namespace {

constexpr std::size_t kHeld = std::string_view::npos;

// One pass over an answer: text is copied, markers that name a source become chips.
class Projector {
 public:
  Projector(std::string_view answer, std::span<const std::string> ids, Projected& out)
      : answer_(answer), ids_(ids), out_(out) {
    // The texts come out about as long as the answer; growing them step by step
    // would copy a long answer many times over.
    out_.display.reserve(answer.size());
    out_.plain.reserve(answer.size());
  }

  void run() {
    std::size_t i = 0;
    while (i < answer_.size()) {
      std::size_t next = answer_.size();
      // npos is the largest size_t, so an opener that does not occur leaves the minimum alone.
      // With none left, the rest is copied and the pass ends.
      for (auto& open : openers_) next = std::min(next, open.at_or_after(i));
      copy(answer_.substr(i, next - i));
      if (next == answer_.size()) return;
      // Both calls return an index beyond `next` or kHeld, so the loop moves forward.
      i = answer_[next] == '{' ? curly(next) : bracket(next);
      if (i == kHeld) return;
    }
  }

 private:
  void copy(std::string_view s) {
    out_.display += s;
    out_.plain += s;
  }

  // At a "{": a "{{cite:id}}" marker, or the start of one still arriving (the
  // rest is held back: kHeld), or a plain brace. Gives where to go on.
  std::size_t curly(std::size_t i) {
    const std::string_view rest = answer_.substr(i);
    if (rest.starts_with(kMarker)) {
      const std::size_t close = marker_end_.at_or_after(i + kMarker.size());
      if (close != std::string_view::npos) {
        std::string id(text::trim(answer_.substr(i + kMarker.size(), close - i - kMarker.size())));
        // An unknown id writes nothing, and the marker vanishes from both texts.
        if (is_id(ids_, id)) out_.cite(id);
        return close + 2;
      }
      const std::string_view tail = rest.substr(kMarker.size());
      // A tail of up to 64 bytes on one line may be an id still arriving, so the pass ends before
      // it. A longer tail, or one with a line break, is treated as text.
      if (tail.size() <= 64 && tail.find('\n') == std::string_view::npos) return kHeld;
    } else if (rest.size() < kMarker.size() && kMarker.starts_with(rest)) {
      // The answer ends inside the marker's opening, as in "{{ci"; holding it back keeps half a
      // marker off the screen.
      return kHeld;
    }
    // One brace is copied, so the second of "{{" is looked at afresh.
    copy("{");
    return i + 1;
  }

  // At a "[" or "【": a bracketed source id (not a Markdown link), or plain text.
  std::size_t bracket(std::size_t i) {
    const bool square = answer_[i] == '[';
    const std::string_view open = square ? std::string_view("[") : kLenticularOpen;
    const std::string_view closing = square ? std::string_view("]") : kLenticularClose;
    const std::size_t close = (square ? square_close_ : lenticular_close_).at_or_after(i + open.size());
    if (close != std::string_view::npos) {
      // Prefixes are removed as often as they occur: "[cite:a]" and "[cite:cite:a]" both name a.
      std::string_view candidate = text::trim(answer_.substr(i + open.size(), close - i - open.size()));
      while (candidate.starts_with("cite:")) candidate.remove_prefix(5);
      const std::size_t after = close + closing.size();
      const bool link = after < answer_.size() && answer_[after] == '(';
      if (is_id(ids_, candidate) && !link) {
        out_.cite(std::string(candidate));
        return after;
      }
    }
    // Unlike an unknown curly marker, an unknown bracket stays as text. Just the opening is
    // copied, so a marker inside it, as in "[see {{cite:a}}]", is still found.
    copy(open);
    return i + open.size();
  }

  std::string_view answer_;
  std::span<const std::string> ids_;
  Projected& out_;
  // The finders are initialised from answer_, so they must stay declared after it.
  Finder marker_end_{answer_, "}}"};
  Finder square_close_{answer_, "]"};
  Finder lenticular_close_{answer_, kLenticularClose};
  Finder openers_[3] = {{answer_, "{"}, {answer_, "["}, {answer_, kLenticularOpen}};
};

}  // namespace

Projected project(std::string_view answer, std::span<const std::string> ids, bool streaming) {
  Projected p;
  Projector(answer, ids, p).run();
  // A finished answer that cites nothing is credited to its one source at the end. While
  // streaming, a marker may still come, so nothing is added.
  if (!streaming && ids.size() == 1 && p.cited.empty()) p.cite(ids[0]);
  return p;
}

std::string norm(std::string_view t) {
  std::string out;
  std::u32string chars = text::to_u32(text::trim(t));
  bool gap = false;
  for (char32_t c : chars) {
    if (text::is_white_space(c)) {
      gap = true;
      continue;
    }
    // A gap is written when the next visible character comes, so a run of white space becomes one
    // space: "a \n b" gives "a b".
    if (gap) out += ' ';
    gap = false;
    text::append_utf8(out, c);
  }
  return out;
}

namespace {

// An echo is a paragraph that repeats (part of) the selection. A paragraph that
// holds the whole selection and words of its own is the explanation itself
// (the prompt asks for the explanation in the first sentence, which naturally
// names the selected term), so it is kept.
bool is_echo(const std::string& candidate, const std::string& s) {
  if (text::char_count(candidate) < 8) return false;
  if (s.find(candidate) != std::string::npos) return true;
  std::size_t at = candidate.find(s);
  if (at == std::string::npos) return false;
  // What surrounds the selection decides: quotes or a colon still make an echo, a letter or an
  // ASCII digit does not.
  std::string rest = candidate.substr(0, at) + candidate.substr(at + s.size());
  for (char32_t c : text::to_u32(rest)) {
    if (text::is_alphabetic(c) || (c >= U'0' && c <= U'9')) return false;
  }
  return true;
}

}  // namespace

std::string visible_answer(std::string_view selection, std::string_view answer) {
  const std::string s = norm(selection);
  // Below 8 characters a repeat of the selection proves little, so the answer is left whole.
  if (text::char_count(s) < 8) return std::string(answer);
  std::string_view a = text::trim_start(answer);

  if (!a.starts_with("```")) {
    std::size_t blank = a.find("\n\n");
    // Without a blank line the first paragraph is the whole answer, and it is kept even if it is
    // an echo.
    if (blank != std::string_view::npos && is_echo(norm(a.substr(0, blank)), s)) {
      return std::string(text::trim_start(a.substr(blank)));
    }
    return std::string(answer);
  }

  std::string_view r = a.substr(3);
  std::size_t lf = r.find('\n');
  // The rest of the opening line may be a language tag; a line that holds another fence does not
  // open a block here.
  if (lf != std::string_view::npos && r.substr(0, lf).find("```") == std::string_view::npos) {
    std::string_view body = r.substr(lf + 1);
    std::size_t fence = body.find("\n```");
    if (fence != std::string_view::npos) {
      if (is_echo(norm(body.substr(0, fence)), s))
        return std::string(text::trim_start(body.substr(fence + 4)));
      return std::string(answer);
    }
  }
  std::string t = lf == std::string_view::npos ? std::string() : norm(r.substr(lf + 1));
  // No closing fence was found, so the block may still be arriving. It stays hidden while empty or
  // while it matches the start of the selection, which also covers fragments below is_echo()'s 8
  // characters.
  if (t.empty() || s.starts_with(t) || is_echo(t, s)) return std::string();
  return std::string(answer);
}

std::optional<std::pair<std::size_t, std::size_t>> locate_snippet(std::string_view body,
                                                                  std::string_view snippet) {
  std::string_view trimmed = text::trim(snippet);
  if (text::char_count(trimmed) < 4) return std::nullopt;
  // The whole snippet is tried first. The pair is a half-open byte range in `body`.
  if (std::size_t at = body.find(trimmed); at != std::string_view::npos) {
    return std::pair{at, at + trimmed.size()};
  }
  std::string_view best;
  std::size_t best_len = 0;
  std::string_view rest = trimmed;
  while (true) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trim(line);
    std::size_t len = text::char_count(line);
    // The longest line of at least 8 characters stands in for the snippet, the first one on a tie:
    // of lines with 5, 12 and 9 characters the second is searched.
    if (len >= 8 && len > best_len) {
      best = line;
      best_len = len;
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (best_len == 0) return std::nullopt;
  // Just that one line is tried; if `body` lacks it, the shorter lines are not searched.
  std::size_t at = body.find(best);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{at, at + best.size()};
}

}  // namespace qv::explain_text
