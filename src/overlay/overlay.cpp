/*
 * Draws a dark mask over the window and lets the user drag out a rectangle. The mouse handlers
 * keep the drag's two ends in start_ and current_ and request a repaint, and paintEvent derives
 * the mask, the outline and the labels from them. Until a press sets both points, the mask covers
 * everything. Releasing the left button turns the drag into a region and passes it to the callback
 * from the event loop.
 */
#include "overlay/overlay.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace qv::overlay {
namespace {

const QColor kMask(0, 0, 0, 0x66);
const QColor kTag(0, 0, 0, 0xAA);  // behind the size label and the hint
const QColor kOutline(0x4D, 0xA3, 0xFF);
constexpr double kRem = 16;
constexpr double kLabelPx = 12;  // extra-small text
constexpr double kHintPx = 14;   // small text

QFont font_px(const QFont& base, double px) {
  QFont f = base;
  f.setPixelSize(static_cast<int>(px));
  return f;
}

// White text on the tag colour, the box sized by the text and its padding.
void paint_tag(QPainter& p, const QFont& font, const QString& text, QPointF top_left, double pad_x,
               double pad_y, double radius) {
  const QFontMetricsF m(font);
  const QRectF box(top_left, QSizeF(m.horizontalAdvance(text) + 2 * pad_x, m.height() + 2 * pad_y));
  // Only the rounded tags are smoothed: smoothed strips would leave seams between them.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kTag);
  p.drawRoundedRect(box, radius, radius);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, text);
}

}  // namespace

QRectF drag_rect(QPointF start, QPointF current) {
  // Taking the smaller coordinates lets the drag run in any direction: from (50, 40) to (10, 90)
  // gives left 10, top 40, width 40, height 50.
  return {std::min(start.x(), current.x()), std::min(start.y(), current.y()),
          std::abs(current.x() - start.x()), std::abs(current.y() - start.y())};
}

std::optional<Region> region_of(QPointF origin, QPointF start, QPointF end) {
  const QRectF r = drag_rect(start, end);
  // A plain click or a tiny drag is no selection; one side that is too short is enough.
  if (r.width() < kMinRegion || r.height() < kMinRegion) return std::nullopt;
  return Region{origin.x() + r.left(), origin.y() + r.top(), r.width(), r.height()};
}

QString size_label(const QRectF& rect) {
  // Fractions are cut off, not rounded: a width of 120.9 shows as 120.
  return QStringLiteral("%1 × %2")
      .arg(static_cast<long long>(std::trunc(rect.width())))
      .arg(static_cast<long long>(std::trunc(rect.height())));
}

// Near the top edge the label is held at 0 and moves into the selection instead of off the window.
QPointF label_origin(const QRectF& rect) { return {rect.left(), std::max(0.0, rect.top() - kLabelRise)}; }

Overlay::Overlay(Chosen on_chosen, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      on_chosen_(std::move(on_chosen)) {
  setObjectName(QStringLiteral("overlay"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setCursor(Qt::CrossCursor);
}

void Overlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Source mode replaces pixels instead of blending, so the transparent fill really clears the
  // window.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  const double w = width();
  const double h = height();
  if (!start_ || !current_) {
    p.fillRect(QRectF(0, 0, w, h), kMask);
  } else {
    const QRectF r = drag_rect(*start_, *current_);
    // Four strips leave the selection clear: the upper and lower ones span the full width, the
    // side ones only the height of the selection.
    p.fillRect(QRectF(0, 0, w, r.top()), kMask);
    p.fillRect(QRectF(0, r.bottom(), w, h - r.bottom()), kMask);
    p.fillRect(QRectF(0, r.top(), r.left(), r.height()), kMask);
    p.fillRect(QRectF(r.right(), r.top(), w - r.right(), r.height()), kMask);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(kOutline, 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel inwards, the one-pixel pen stays wholly inside the selection.
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    paint_label(p, r);
  }
  // The branch without a drag is still in Source mode here, which would make the hint overwrite
  // the mask instead of blending with it.
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  paint_hint(p);
}

void Overlay::paint_label(QPainter& p, const QRectF& r) {
  paint_tag(p, font_px(font(), kLabelPx), size_label(r), label_origin(r), 0.25 * kRem, 0, 0.25 * kRem);
}

void Overlay::paint_hint(QPainter& p) {
  const QFont f = font_px(font(), kHintPx);
  const QString hint = QString::fromUtf8(kHint);
  // Must use the same font and padding as the paint_tag call below, or the hint is no longer
  // centred.
  const double box_width = QFontMetricsF(f).horizontalAdvance(hint) + 2 * 0.75 * kRem;
  paint_tag(p, f, hint, QPointF((width() - box_width) / 2, kHintTop), 0.75 * kRem, 0.25 * kRem, 0.375 * kRem);
}

void Overlay::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Both ends start at the same point, so the first repaint already has a rectangle, though an
  // empty one.
  start_ = current_ = event->position();
  update();
}

void Overlay::mouseMoveEvent(QMouseEvent* event) {
  if (!start_ || !(event->buttons() & Qt::LeftButton)) return;
  current_ = event->position();
  update();
}

void Overlay::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  current_ = event->position();
  std::optional<Region> region;
  // Mouse positions are relative to the window; adding its top left corner moves the region into
  // the coordinates of the window's geometry.
  if (start_) region = region_of(geometry().topLeft(), *start_, *current_);
  // Closing the masks deletes this window: not while its own event runs.
  QTimer::singleShot(0, this, [fn = on_chosen_, region] {
    // The callback also runs without a region, after a click, a drag that is too small or a
    // release with no press before it.
    if (fn) fn(region);
  });
}

}  // namespace qv::overlay
