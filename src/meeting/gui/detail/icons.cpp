/*
 * Renders icons from embedded SVG files and paints the small widgets built on them. The setters
 * store a colour or opacity and request a repaint only on a change; the drawing happens in the
 * paint events. Spinner keeps its rendered pixmap because it repaints many times a second, while
 * IconLabel renders anew at each paint.
 */
#include "meeting/gui/detail/icons.h"

#include <chrono>

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

namespace qv::meeting::detail {

QPixmap icon(std::string_view name, const QColor& color, int px, qreal dpr) {
  QFile file(QStringLiteral(":/qv/icons/lucide/%1.svg").arg(QString::fromUtf8(name.data(), name.size())));
  QPixmap pm(QSize(px, px) * dpr);
  pm.fill(Qt::transparent);
  // The ratio must be set before painting starts: 16 px at 2.0 gives 32 × 32 device pixels, still
  // drawn in 16 × 16 coordinates.
  pm.setDevicePixelRatio(dpr);
  // An icon that can't be opened yields a transparent pixmap of the full size, not a null one.
  if (!file.open(QIODevice::ReadOnly)) return pm;
  QByteArray svg = file.readAll();
  // HexRgb drops the alpha, so it travels separately as stroke-opacity. Only strokes written
  // exactly this way are recoloured.
  svg.replace("stroke=\"currentColor\"", "stroke=\"" + color.name(QColor::HexRgb).toLatin1() +
                                             "\" stroke-opacity=\"" + QByteArray::number(color.alphaF()) +
                                             '"');
  QSvgRenderer renderer(svg);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, px, px));
  return pm;
}

double eased(double t) { return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t); }

Dot::Dot(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Dot::set_color(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void Dot::set_opacity(double o) {
  if (o == opacity_) return;
  opacity_ = o;
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setOpacity(opacity_);
  p.setBrush(color_);
  const QRectF r((width() - diameter_) / 2.0, (height() - diameter_) / 2.0, diameter_, diameter_);
  p.drawEllipse(r);
}

Spinner::Spinner(int px, QWidget* parent, Clock clock)
    : QWidget(parent), px_(px), clock_(std::move(clock)), timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("spin"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(px, px);
  timer_->setInterval(33);
  connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void Spinner::set_color(const QColor& c) {
  // The null check lets the first call render even when the colour equals the initial one.
  if (c == color_ && !pixmap_.isNull()) return;
  color_ = c;
  pixmap_ = icon("loader-circle", c, px_, 2.0);
  update();
}

void Spinner::showEvent(QShowEvent*) { timer_->start(); }
void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  using namespace std::chrono;
  // The timer only asks for repaints; the angle comes from the clock, so late ticks don't slow the
  // turn. At 225 ms, t is 0.25, eased to 0.125, which is 45°.
  const auto ms = duration_cast<milliseconds>(clock_.now().time_since_epoch()).count() % 900;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(eased(static_cast<double>(ms) / 900.0) * 360.0);
  p.drawPixmap(QPointF(-px_ / 2.0, -px_ / 2.0), pixmap_);
}

// The name is kept as a view, so its characters must outlive the label.
IconLabel::IconLabel(std::string_view name, int px, int box, QWidget* parent)
    : QWidget(parent), name_(name), px_(px) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(box, box);
}

void IconLabel::set_color(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  update();
}

void IconLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(QPointF((width() - px_) / 2.0, (height() - px_) / 2.0), icon(name_, color_, px_, 2.0));
}

}  // namespace qv::meeting::detail
