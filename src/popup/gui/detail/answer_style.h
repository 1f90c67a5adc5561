#pragma once
// What the live answer and the finished answer share, so both look alike:
// the space between blocks, list markers and what each citation chip opens
// and says.

#include <cstdint>

#include <QFont>
#include <QString>

#include "explain_text/explain_text.h"
#include "explain_text/layout.h"
#include "popup/popup.h"

namespace qv::popup::gui::detail {

inline constexpr int kAnswerLineHeight = 24;
inline constexpr int kQuoteIndent = 2 + 12;  // the bar and the gap after it
inline constexpr int kListIndent = 16;       // per nesting level
// The rounded box behind inline code.
inline constexpr qreal kCodeMargin = 1;
inline constexpr qreal kCodeRadius = 5;

// Where a text view draws the baseline of `font` in a line of
// kAnswerLineHeight px, in whole pixels from the line's top. The live layout draws its text
// there too, so both look alike.
qreal text_baseline(const QFont& font);

// Spacing classes of the block before: heading, list item, anything else.
int spacing_class(const explain_text::Block& block);
// Space above `block` when the block before has spacing class `before`
// (-1: it is the first block).
int space_above(const explain_text::Block& block, int before);

// "•" at level 0, "◦" deeper, or the item's own marker; and its column's width.
QString list_marker(const explain_text::TextBlock& block);
int list_column(const explain_text::TextBlock& block);

// The source chip `n` opens: the citation of the n-th cited id, if any.
const Citation* chip_source(const Popup& card, const explain_text::Projected& projected, std::uint64_t n);
QString chip_tooltip(const Citation& c);

// Everything of the citations that a chip shows.
std::string citations_key(const Popup& card);

}  // namespace qv::popup::gui::detail
