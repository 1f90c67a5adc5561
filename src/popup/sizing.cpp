/*
 * Computes how large a card should be, once as a rough estimate for opening and once from measured
 * text. Both paths choose a width with card_width first and pass it to card_height, since the line
 * count depends on it. They differ in the functions they supply for text width and line count and
 * in a few constants. Only the opening estimate limits the height to height_cap; content_size
 * returns the full height.
 */
#include "popup/sizing.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/text.h"

namespace qv::popup {
namespace {

constexpr double kMinTranslationWidth = 240;
constexpr double kPadding = 30;
constexpr double kSourceInset = 10;
constexpr double kWaitingWidening = 1.6;
constexpr double kFailureMinWidth = 260;
constexpr double kHead = 52;
constexpr double kSourceBlock = 8 + 1 + 8;
constexpr double kBodyPx = 15, kBodyLine = 22;
constexpr double kFailurePx = 13, kFailureLine = 19;
constexpr double kSourcePx = 12, kSourceLine = 18;
constexpr double kButtonRowMeasured = 38, kButtonRowOpening = 26;
constexpr double kFailureExtraOpening = 24;
constexpr double kWaitingExplainBody = 44;
constexpr double kWaitingTranslationFactor = 1.5;
constexpr double kStatusRow = 25, kNoticeRow = 21, kSourcesHead = 29, kSourceRow = 30;

// Both ends of each range are included. Characters outside the ranges count as narrow in
// estimate_width.
bool is_wide(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kWide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x2FFFD},
  };
  return std::any_of(std::begin(kWide), std::end(kWide),
                     [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// Returns a pointer into the phase, or null for Waiting and Failed, so callers also use it to ask
// whether there is an answer text.
const std::string* phase_text(const Phase& phase) {
  if (const auto* s = std::get_if<Streaming>(&phase)) return &s->text;
  if (const auto* d = std::get_if<Done>(&phase)) return &d->text;
  return nullptr;
}

// Zero, negative, infinite and NaN sizes are treated as absent, so callers fall back to their
// defaults.
std::optional<double> usable(const std::optional<CardSize>& size, double CardSize::*dim) {
  if (!size) return std::nullopt;
  const double v = (*size).*dim;
  if (!std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// The explanation card's rows below the body: status, notices, sources.
double extras(const Popup& card) {
  if (!card.explanation) return 0;
  double h = 0;
  // The status row counts only once there is answer text. With a status, two notices and three
  // cited sources the extras are 25 + 42 + 29 + 90 = 186.
  if (!card.status.empty() && phase_text(card.phase)) h += kStatusRow;
  h += kNoticeRow * static_cast<double>(card.notices.size());
  if (!card.cited_ids.empty()) h += kSourcesHead + kSourceRow * static_cast<double>(card.cited_ids.size());
  return h;
}

}  // namespace

double estimate_width(std::string_view text, double px) {
  double widest = 0;
  double line = 0;
  for (char32_t c : text::to_u32(text)) {
    if (c == U'\n') {
      widest = std::max(widest, line);
      line = 0;
      continue;
    }
    // Widths are summed in units of the font size: "ab" is 1.1 and three wide characters are 3, so
    // "ab" above them at 15 px gives 45. The last line has no newline after it and is compared in
    // the return.
    line += is_wide(c) ? 1.0 : 0.55;
  }
  return std::max(widest, line) * px;
}

std::optional<double> saved_width(const Popup& card) { return usable(card.saved_size, &CardSize::width); }
std::optional<double> saved_height(const Popup& card) { return usable(card.saved_size, &CardSize::height); }

double height_cap(const Popup& card) { return saved_height(card).value_or(kDefaultHeightCap); }

double card_width(const Popup& card, const std::function<double(std::string_view, double)>& natural,
                  bool measured) {
  const double w0 = saved_width(card).value_or(kDefaultWidth);
  // An explanation card does not shrink to its text; it takes the saved or default width.
  if (card.explanation) return w0;
  const double source_w = natural(card.source, kSourcePx);
  double body_w = 0;
  if (const auto* t = phase_text(card.phase)) {
    body_w = natural(*t, kBodyPx);
  } else if (std::holds_alternative<Waiting>(card.phase)) {
    // The translation is not there yet, so its width is guessed from the source, enlarged by 1.6.
    body_w = natural(card.source, kBodyPx) * kWaitingWidening;
  } else {
    body_w = natural(std::get<Failed>(card.phase).failure.message, kFailurePx);
    if (measured) body_w = std::max(body_w, kFailureMinWidth);
  }
  // The upper limit is applied last and beats the minimum. Text widths of 180.4 and 250.2 give
  // 281, two widths of 100 give 240, and a saved width of 200 gives 200 in either case.
  return std::min(w0, std::max(kMinTranslationWidth, std::ceil(std::max(source_w, body_w) + kPadding)));
}

namespace {

using LinesFn = std::function<double(std::string_view, double, double)>;

// Head, body and extras; the opening estimate and the measurement differ only
// in how lines are counted and in a few constants.
double card_height(const Popup& card, double width, const LinesFn& lines, bool opening) {
  double head = kHead;
  if (!card.source.empty()) {
    double l = lines(card.source_text(), kSourcePx, width - kPadding - kSourceInset);
    // A collapsed source takes two lines at most, so its head is no higher than 18 * 2 + 17 + 52 =
    // 105.
    if (!card.source_expanded) l = std::min(l, 2.0);
    head = kSourceLine * l + kSourceBlock + kHead;
  }

  const double w = width - kPadding;
  double body = 0;
  if (const auto* t = phase_text(card.phase)) {
    body = kBodyLine * lines(*t, kBodyPx, w);
  } else if (const auto* f = std::get_if<Failed>(&card.phase)) {
    body = kFailureLine * lines(f->failure.message, kFailurePx, w);
    if (opening) body += kFailureExtraOpening;
    // The buttons share one row, so offering both adds its height once.
    if (f->failure.open_settings || f->failure.retry)
      body += opening ? kButtonRowOpening : kButtonRowMeasured;
  } else if (card.explanation) {
    body = kWaitingExplainBody;
  } else if (opening) {
    body = kBodyLine * lines(card.source, kBodyPx, w) * kWaitingTranslationFactor;
  } else {
    // Keeps room for one line even if the measurement reports none, as it may for an empty source.
    body = std::max(kBodyLine * lines(card.source, kBodyPx, w), kBodyLine);
  }
  return head + body + extras(card);
}

}  // namespace

Size content_size(const Popup& card, const Shaper& shape) {
  // The natural width is measured without wrapping; the lines function below turns wrapping on and
  // passes the width available.
  const auto natural = [&](std::string_view t, double px) { return shape(t, false, px, 0).width; };
  const auto lines = [&](std::string_view t, double px, double w) {
    return static_cast<double>(shape(t, true, px, w).lines);
  };
  const double width = card_width(card, natural, true);
  return Size{width, std::ceil(card_height(card, width, lines, false))};
}

Estimate opening_estimate(const Popup& card) {
  const double width = card_width(card, estimate_width, false);
  const auto lines = [](std::string_view t, double px, double w) {
    // Comparisons with NaN are false, so a degenerate width still counts one line.
    const double n = std::ceil(estimate_width(t, px) / w);
    return n > 1 ? n : 1.0;
  };
  const double cap = height_cap(card);
  const double sum = card_height(card, width, lines, true);
  // A saved width of 30 leaves no room after the padding; the division by zero then gives
  // infinitely many lines, and the minimum brings the height back to the cap.
  return Estimate{width, std::isnan(sum) ? cap : std::min(cap, sum)};
}

}  // namespace qv::popup
