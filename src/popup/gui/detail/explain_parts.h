#pragma once
// The addressable elements of a streaming answer: numbered citation chips and
// links. Both are small painted widgets placed by the inline flow.

#include <algorithm>
#include <functional>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "popup/gui/detail/controls.h"

namespace qv::popup::gui::detail {

// Reports a left click that ends inside the widget.
class ClickTarget : public QWidget {
  Q_OBJECT
 public:
  ClickTarget(std::function<void()> on_click, QWidget* parent)
      : QWidget(parent), on_click_(std::move(on_click)) {
    setAttribute(Qt::WA_Hover);
    if (on_click_) setCursor(Qt::PointingHandCursor);
  }
  bool clickable() const { return static_cast<bool>(on_click_); }

 protected:
  void mousePressEvent(QMouseEvent* e) override { e->setAccepted(clickable()); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_click_) on_click_();
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  std::function<void()> on_click_;
};

// The chip font, its size for `number` and its drawing, shared by the chips
// of the live answer and those of the finished one.
inline QFont chip_font() {
  QFont f = font_px(10);
  f.setWeight(QFont::Medium);
  return f;
}
inline QSize chip_size(const QString& number) {
  return {std::max(15, QFontMetrics(chip_font()).horizontalAdvance(number) + 8), 15};
}
inline void paint_chip(QPainter& p, const QRectF& box, const QString& number, const QColor& text,
                       const QColor& background) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(box, 4, 4);
  p.setFont(chip_font());
  p.setPen(text);
  p.drawText(box, Qt::AlignCenter, number);
  p.restore();
}

// A citation chip: the number on a small rounded box. Without a click action
// it is inert and drawn in the quiet colours.
class Chip : public ClickTarget {
  Q_OBJECT
 public:
  Chip(const QString& number, std::function<void()> on_click, QWidget* parent = nullptr)
      : ClickTarget(std::move(on_click), parent), number_(number) {
    setFont(chip_font());
  }
  QColor text;
  QColor background;
  QColor hover_background;

  QSize sizeHint() const override { return chip_size(number_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paint_chip(p, QRectF(rect()), number_, text, clickable() && underMouse() ? hover_background : background);
  }

 private:
  QString number_;
};

// A link: its label on one line, underlined, cut with "…" when the line is
// narrower than the label.
class LinkLabel : public ClickTarget {
  Q_OBJECT
 public:
  LinkLabel(const QString& label, std::function<void()> on_click, QWidget* parent = nullptr)
      : ClickTarget(std::move(on_click), parent), label_(label) {
    QFont f = font_px(15);
    f.setUnderline(true);
    setFont(f);
  }
  QColor color;

  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(label_))), 22};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(label_, Qt::ElideRight, width()));
  }

 private:
  QString label_;
};

}  // namespace qv::popup::gui::detail
