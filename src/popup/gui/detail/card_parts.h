#pragma once
// The small widgets the card view is made of: drag labels, clickable rows, the
// source block, the loader, the bottom fade and the resize grip. Each draws
// with colours the card view hands it.

#include <functional>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWindow>

#include "popup/gui/detail/glyphs.h"
#include "popup/gui/detail/text_view.h"

namespace qv::popup::gui {

inline void start_move(QWidget* w) {
  if (QWindow* win = w->window()->windowHandle()) win->startSystemMove();
}

// A label whose left press moves the window. It shows outside text (a
// replace error), so never as HTML.
class DragLabel : public QLabel {
 public:
  explicit DragLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) start_move(this);
    e->accept();
  }
};

// A layout item whose widget reaches `outset` px past its place on the left
// and right.
class OutsetItem : public QWidgetItem {
 public:
  OutsetItem(QWidget* widget, int outset) : QWidgetItem(widget), outset_(outset) {}
  void setGeometry(const QRect& rect) override {
    QWidgetItem::setGeometry(rect.adjusted(-outset_, 0, outset_, 0));
  }

 private:
  int outset_;
};

// A widget that reports left clicks.
class Clickable : public QWidget {
 public:
  explicit Clickable(std::function<void()> on_click, QWidget* parent = nullptr)
      : QWidget(parent), on_click_(std::move(on_click)) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  QColor hover;
  QColor pressed;
  QColor base = Qt::transparent;
  int radius = 6;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    down_ = e->button() == Qt::LeftButton;
    update();
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool click = down_ && rect().contains(e->position().toPoint());
    down_ = false;
    update();
    e->accept();
    if (click && on_click_) on_click_();
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override {
    const QColor bg = down_ ? pressed : underMouse() ? hover : base;
    if (bg.alpha() == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(rect(), radius, radius);
  }

 private:
  std::function<void()> on_click_;
  bool down_ = false;
};

// The source line beside a thin rounded bar; a click folds or unfolds it.
class SourceBlock : public QWidget {
 public:
  SourceBlock(std::function<void()> on_click, QWidget* parent)
      : QWidget(parent), on_click_(std::move(on_click)) {
    setObjectName("source");
    setCursor(Qt::PointingHandCursor);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(10, 0, 0, 0);
    text = new TextView(QString(), 12, 18, false, this);
    lay->addWidget(text);
  }
  TextView* text;
  QColor bar;

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click_) on_click_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(0, 3, 2, std::max(0, height() - 6)), 1, 1);
  }

 private:
  std::function<void()> on_click_;
};

// A loader glyph turning once every 0.8 s.
class Loader : public QWidget {
 public:
  explicit Loader(QWidget* parent) : QWidget(parent) {
    setObjectName("replacing");
    setFixedSize(24, 24);
    spin_.setStartValue(0.0);
    spin_.setEndValue(360.0);
    spin_.setDuration(800);
    spin_.setLoopCount(-1);
    QObject::connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  QColor color;

 protected:
  void showEvent(QShowEvent*) override { spin_.start(); }
  void hideEvent(QHideEvent*) override { spin_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(spin_.currentValue().toDouble());
    p.drawPixmap(QPointF(-7, -7), glyph(Glyph::Loader, color, 14, devicePixelRatioF()));
  }

 private:
  QVariantAnimation spin_;
};

// The band that shows more text waits below the visible part.
class Fade : public QWidget {
 public:
  explicit Fade(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  QColor background;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, height());
    QColor clear = background;
    clear.setAlpha(0);
    g.setColorAt(0, clear);
    g.setColorAt(0.9, background);
    g.setColorAt(1, background);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    path.addRect(QRectF(0, 0, width(), height() - 7));
    p.fillPath(path.simplified(), g);
  }
};

// The corner mark at the lower right; a press stops here and neither moves
// nor resizes the card.
class ResizeGrip : public QWidget {
 public:
  explicit ResizeGrip(QWidget* parent) : QWidget(parent) {
    setObjectName("resize-grip");
    setProperty("group", "grip");
    setFixedSize(18, 18);
    setCursor(Qt::SizeFDiagCursor);
    setAttribute(Qt::WA_Hover);
  }
  QColor idle;
  QColor hot;

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(underMouse() ? hot : idle, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // A 7 × 7 corner 5 px from the corner: right and bottom borders, radius 3.
    const QRectF box(width() - 5 - 7, height() - 5 - 7, 7, 7);
    QPainterPath path;
    path.moveTo(box.right(), box.top());
    path.lineTo(box.right(), box.bottom() - 3);
    path.quadTo(box.right(), box.bottom(), box.right() - 3, box.bottom());
    path.lineTo(box.left(), box.bottom());
    p.drawPath(path);
  }
};

}  // namespace qv::popup::gui
