/*
 * Breaks groups of text units and small widgets into lines of fixed height, and paints the text.
 * set_groups measures each element once; arrange then assigns lines for a width, and place
 * positions widgets and merges text into the runs that paintEvent draws. A change of width repeats
 * the arranging with the stored measurements. The block sets its own height from the number of
 * lines.
 */
#include "popup/gui/detail/inline_flow.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "popup/gui/detail/answer_style.h"

namespace qv::popup::gui::detail {
namespace {

constexpr qreal kCodePadding = 5;

}  // namespace

FlowBlock::FlowBlock(FlowStyle style, QWidget* parent) : QWidget(parent), style_(std::move(style)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(0);
}

// Has to agree with place, which shifts code text by the same amounts. A code span of one unit
// gets padding and margin at both ends, so it is 2 × (5 + kCodeMargin) wider than its text.
qreal FlowBlock::width_of(const FlowElement& e) const {
  if (e.widget) return e.margin_left + e.widget->sizeHint().width();
  const QFont& font = e.code ? style_.code : e.bold ? style_.bold : style_.text;
  qreal w = QFontMetricsF(font).horizontalAdvance(e.text);
  if (e.code && e.code_first) w += kCodePadding + kCodeMargin;
  if (e.code && e.code_last) w += kCodePadding + kCodeMargin;
  return w;
}

void FlowBlock::set_groups(std::vector<std::vector<FlowElement>> groups) {
  groups_.clear();
  groups_.reserve(groups.size());
  for (auto& group : groups) {
    std::vector<Measured>& out = groups_.emplace_back();
    out.reserve(group.size());
    for (FlowElement& e : group) {
      if (e.widget) {
        e.widget->setParent(this);
        // Changing the parent hides a widget, so it has to be shown again.
        e.widget->show();
      }
      // Measured before the element is moved away on the next line.
      const qreal w = width_of(e);
      out.push_back({std::move(e), w});
    }
  }
  // Matches no real width, so if the block has no width yet, the first resize to one arranges it.
  arranged_width_ = -1;
  if (width() > 0) arrange(width());
  fit_height();
  update();
}

void FlowBlock::arrange(int width) {
  arranged_width_ = width;
  runs_.clear();
  qreal x = 0;
  int line = 0;
  for (auto& group : groups_) {
    qreal group_width = 0;
    for (const Measured& m : group) group_width += m.width;
    // A group that does not fit moves down whole. At width 100 with x at 70, a group of 40 would
    // reach 110 and starts the next line. The test of x keeps a group already at the start from
    // leaving an empty line.
    if (x > 0 && x + group_width > width) {
      ++line;
      x = 0;
    }
    for (Measured& m : group) {
      // A group wider than the whole line may break between its elements.
      if (x > 0 && group_width > width && x + m.width > width) {
        ++line;
        x = 0;
      }
      place(m, x, line);
      x += m.width;
    }
  }
  lines_ = groups_.empty() ? 0 : line + 1;
}

void FlowBlock::place(Measured& m, qreal x, int line) {
  m.line = line;
  const FlowElement& e = m.element;
  const qreal top = qreal(line) * kLineHeight;
  if (e.widget) {
    // Never wider than the line: a link that long is cut with "…".
    const int w = std::min(e.widget->sizeHint().width(), std::max(0, arranged_width_ - e.margin_left));
    const int h = e.widget->sizeHint().height();
    // Centred in the line, then lifted by the element's rise.
    e.widget->setGeometry(int(x) + e.margin_left, int(top + (kLineHeight - h) / 2.0) - e.rise, w, h);
    return;
  }
  // The baseline where the finished answer's text view puts it, so the answer
  // does not move when it is done.
  const QPointF baseline(x, top + text_baseline(style_.text));
  qreal text_x = x;
  if (e.code && e.code_first) text_x += kCodePadding + kCodeMargin;
  PaintRun* last = runs_.empty() ? nullptr : &runs_.back();
  // Text joins the previous run when it continues it on the same line in the same style. The
  // tolerance absorbs rounding in the summed widths. A widget in between leaves a gap, and the
  // first unit of a code span starts its own run, so neighbouring spans keep separate boxes.
  const bool joins = last && last->baseline.y() == baseline.y() && std::abs(last->end - x) < 0.01 &&
                     last->bold == e.bold && last->code == e.code && !(e.code && e.code_first);
  if (joins) {
    last->text += e.text;
  } else {
    runs_.push_back({e.text, QPointF(text_x, baseline.y()), e.bold, e.code, {}, 0});
  }
  runs_.back().end = x + m.width;
  if (e.code) {
    PaintRun& run = runs_.back();
    const QFontMetricsF cm(style_.code);
    // A joined unit keeps the left edge and moves the right one, so the box grows with the span.
    // After a line break the code gets a new box starting at x. The outer margin stays outside the
    // box.
    const qreal left = joins ? run.box.left() : x + (e.code_first ? kCodeMargin : 0);
    const qreal right = x + m.width - (e.code_last ? kCodeMargin : 0);
    run.box = QRectF(left, baseline.y() - cm.ascent() - 2, right - left, cm.height() + 4);
  }
}

QStringList FlowBlock::line_texts() const {
  QStringList out;
  for (const auto& group : groups_) {
    for (const Measured& m : group) {
      while (out.size() <= m.line) out.append(QString());
      // Widgets appear by object name, as in "word<ex-0-cite-1-1>".
      out[m.line] +=
          m.element.widget ? QStringLiteral("<%1>").arg(m.element.widget->objectName()) : m.element.text;
    }
  }
  return out;
}

void FlowBlock::fit_height() {
  const int h = lines_ * kLineHeight;
  // Leaves the parent layout alone when the line count is unchanged.
  if (h != height()) {
    setFixedHeight(h);
    updateGeometry();
  }
}

void FlowBlock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Setting the height also causes a resize; comparing widths stops that from arranging again.
  if (width() != arranged_width_) {
    arrange(width());
    fit_height();
    update();
  }
}

void FlowBlock::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect area = event->rect();
  for (const PaintRun& run : runs_) {
    const qreal line_top = run.baseline.y() - kLineHeight;
    // Skips runs outside the repainted area, with a line height to spare above and below the
    // baseline.
    if (line_top > area.bottom() || run.baseline.y() + kLineHeight < area.top()) continue;
    if (run.code) {
      p.setPen(Qt::NoPen);
      p.setBrush(style_.code_background);
      p.drawRoundedRect(run.box, kCodeRadius, kCodeRadius);
    }
    // The same order of choice as in width_of, so text is drawn in the font it was measured with.
    p.setFont(run.code ? style_.code : run.bold ? style_.bold : style_.text);
    p.setPen(style_.color);
    p.drawText(run.baseline, run.text);
  }
}

}  // namespace qv::popup::gui::detail
