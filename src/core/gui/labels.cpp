/*
 * Lays out, measures and paints plain text for two kinds of label, one that wraps and one that
 * stays on a single line. Widget sizes come in with margins included, so extra_width() is taken
 * off before a layout and extra_height() added after it. The wrapping label takes its line breaks
 * from laid_out(), which keeps the latest layout for painting and a table of heights by inner
 * width. Both are dropped when the text, font, style or line limit changes. The one-line label
 * keeps nothing and cuts its text anew on each call.
 */
#include "core/gui/labels.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace qv::ui {
namespace {

// The label's rectangle for text: contents less the label's own margin.
QRect text_rect(const QLabel& l) {
  const int m = l.margin();
  return l.contentsRect().adjusted(m, m, -m, -m);
}

int extra_width(const QLabel& l) {
  const QMargins c = l.contentsMargins();
  return c.left() + c.right() + 2 * l.margin();
}

int extra_height(const QLabel& l) {
  const QMargins c = l.contentsMargins();
  return c.top() + c.bottom() + 2 * l.margin();
}

// The width of the widest line of `text`, rounded up.
int natural_width(const QString& text, const QFont& font) {
  const QFontMetricsF fm(font);
  qreal widest = 0;
  for (const QStringView line : QStringView(text).split(u'\n'))
    widest = std::max(widest, fm.horizontalAdvance(line.toString()));
  // Rounded down, the label would be a fraction too narrow and wrap its own widest line; 41.2
  // gives 42.
  return static_cast<int>(std::ceil(widest));
}

struct LaidLines {
  int height = 0;
  bool cut = false;
};

// Lays `layout`'s text out in lines of `width`, at most `max_lines` (0: all).
LaidLines lay_out(QTextLayout& layout, Qt::Alignment align, int width, int max_lines) {
  QString text = layout.text();
  // QTextLayout breaks at a line separator, not at a newline. The swap is one character for one,
  // so line positions still index the original text, as paintEvent() needs.
  text.replace(u'\n', QChar::LineSeparator);
  layout.setText(text);
  QTextOption option(align & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  qreal y = 0;
  int end = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
    end = line.textStart() + line.textLength();
    // Stops only after the line is placed, so its height and end are counted.
    if (max_lines > 0 && layout.lineCount() == max_lines) break;
  }
  layout.endLayout();
  // Text left past the last line's end means cut: 50 characters with the last line ending at 38.
  return {static_cast<int>(std::ceil(y)), end < text.size()};
}

// Room 100 with 40 used starts at 30 when centred and at 60 at the bottom. Text taller than its
// room starts at 0, so its first lines stay visible.
int vertical_offset(Qt::Alignment align, int room, int used) {
  if (align & Qt::AlignVCenter) return std::max(0, (room - used) / 2);
  if (align & Qt::AlignBottom) return std::max(0, room - used);
  return 0;
}

}  // namespace

WrapLabel::WrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // QLabel's default format would guess rich text from the content.
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrapLabel::set_max_lines(int lines) {
  max_lines_ = lines;
  // laid_out() notices a new text or width by itself, but not a new limit.
  forget();
  updateGeometry();
  update();
}

// Const because laid_out() calls it. It empties the layout behind any reference laid_out() gave
// out.
void WrapLabel::forget() const {
  shown_ = Laid{};
  heights_.clear();
}

// The result refers to shown_, so a later call with another width or text overwrites it. Heights
// of earlier widths stay until forget().
const WrapLabel::Laid& WrapLabel::laid_out(int width) const {
  width = std::max(width, 1);
  // Compared here because QLabel::setText() is not virtual and cannot be caught by an override.
  if (laid_text_ != text()) {
    laid_text_ = text();
    forget();
  }
  if (shown_.layout && shown_.width == width) return shown_;
  shown_.layout = std::make_unique<QTextLayout>(laid_text_, font());
  shown_.width = width;
  const LaidLines lines = lay_out(*shown_.layout, alignment(), width, max_lines_);
  shown_.height = lines.height;
  shown_.cut = lines.cut;
  heights_.insert(width, shown_.height);
  return shown_;
}

int WrapLabel::heightForWidth(int width) const {
  const int inner = std::max(width - extra_width(*this), 1);
  // The table belongs to laid_text_, so after a text change it must not be read until laid_out()
  // has emptied it. A hit leaves shown_ alone, which keeps the layout painting uses.
  if (laid_text_ == text()) {
    if (const auto it = heights_.constFind(inner); it != heights_.constEnd())
      return *it + extra_height(*this);
  }
  return laid_out(inner).height + extra_height(*this);
}

QSize WrapLabel::sizeHint() const {
  // Asks for at most 80 average characters: at 7 px each, a 2000 px line is wrapped at 560, a 300
  // px one asks for 300.
  const int width = std::min(natural_width(text(), font()), QFontMetrics(font()).averageCharWidth() * 80) +
                    extra_width(*this);
  return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const {
  // The font's widest character is enough as a minimum, since lines may break inside a word.
  const int width =
      std::min(natural_width(text(), font()), QFontMetrics(font()).maxWidth()) + extra_width(*this);
  return {width, QFontMetrics(font()).height() + extra_height(*this)};
}

bool WrapLabel::cut() const { return laid_out(text_rect(*this).width()).cut; }

// Adds no vertical_offset(), so the figures match the painted lines where that offset is 0. A line
// at 18.4 that is 18.4 high, under a top of 4, ends at 41.
std::vector<int> WrapLabel::line_bottoms(int width) const {
  const Laid& laid = laid_out(std::max(width - extra_width(*this), 1));
  const int top = contentsMargins().top() + margin();
  std::vector<int> bottoms;
  for (int i = 0; i < laid.layout->lineCount(); ++i) {
    const QTextLine line = laid.layout->lineAt(i);
    bottoms.push_back(top + static_cast<int>(std::ceil(line.y() + line.height())));
  }
  return bottoms;
}

void WrapLabel::paintEvent(QPaintEvent*) {
  const QRect r = text_rect(*this);
  const Laid& laid = laid_out(r.width());
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  const QPointF at(r.left(), r.top() + vertical_offset(alignment(), r.height(), laid.height));
  if (!laid.cut) {
    laid.layout->draw(&p, at);
    return;
  }
  // The lines before the last are drawn as laid out; the last is drawn apart so that it can be
  // elided.
  const int last = laid.layout->lineCount() - 1;
  for (int i = 0; i < last; ++i) laid.layout->lineAt(i).draw(&p, at);
  const QTextLine line = laid.layout->lineAt(last);
  // Takes the text from the last line's start to the very end, so elidedText() also sees what lies
  // past the limit. Newlines become spaces because this is drawn as one line.
  const QString rest = laid_text_.mid(line.textStart()).replace(u'\n', u' ');
  p.setFont(font());
  p.drawText(QRectF(at.x(), at.y() + line.y(), r.width(), line.height()),
             static_cast<int>(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(font()).elidedText(rest, Qt::ElideRight, r.width()));
}

void WrapLabel::changeEvent(QEvent* event) {
  // The kept layout and heights were measured with the old font, and laid_out() does not compare
  // fonts.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) forget();
  QLabel::changeEvent(event);
}

bool WrapLabel::event(QEvent* event) {
  // A tooltip set by the caller goes first and is left to QLabel.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (cut()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plain_tooltip(text()), this);
    } else {
      // Takes down a tooltip still showing from elsewhere.
      QToolTip::hideText();
    }
    return true;
  }
  return QLabel::event(event);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
}

QSize ElidedLabel::sizeHint() const {
  return {natural_width(text(), font()) + extra_width(*this),
          QFontMetrics(font()).height() + extra_height(*this)};
}

// Width 0 lets a layout squeeze the label as far as it likes; shown_text() then cuts to fit.
QSize ElidedLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

QString ElidedLabel::shown_text() const {
  const int room = text_rect(*this).width();
  // Measured in fractions as natural_width() does, so one line given its sizeHint() width is shown
  // whole: 41.2 fits in 42.
  if (QFontMetricsF(font()).horizontalAdvance(text()) <= room) return text();
  return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, room);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.setFont(font());
  Qt::Alignment align = alignment();
  // An alignment that names only a horizontal side would otherwise put the text at the top.
  if (!(align & Qt::AlignVertical_Mask)) align |= Qt::AlignVCenter;
  p.drawText(text_rect(*this), static_cast<int>(align) | Qt::TextSingleLine, shown_text());
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (shown_text() != text()) {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plain_tooltip(text()), this);
    } else {
      QToolTip::hideText();
    }
    return true;
  }
  return QLabel::event(event);
}

// Here `width` is the lines' own, without the margins that heightForWidth() takes off.
int wrapped_height(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  return lay_out(layout, Qt::AlignLeft, std::max(width, 1), 0).height;
}

QString plain_tooltip(const QString& text) {
  // Escaping comes first; done after the breaks are put in, it would turn them into visible text.
  QString escaped = text.toHtmlEscaped();
  escaped.replace(u'\n', QStringLiteral("<br>"));
  return QStringLiteral("<span>") + escaped + QStringLiteral("</span>");
}

void set_label_text(QLabel& label, const QString& text) {
  if (label.text() != text) label.setText(text);
}

void set_text_color(QLabel& label, const QColor& color) {
  QPalette p = label.palette();
  // Setting an equal palette would be needless work; the other roles are kept by changing a copy.
  if (p.color(QPalette::WindowText) == color) return;
  p.setColor(QPalette::WindowText, color);
  label.setPalette(p);
}

}  // namespace qv::ui
