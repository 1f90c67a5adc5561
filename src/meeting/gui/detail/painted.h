#pragma once
// A widget drawn by a function, for the bar's panel and note field.

#include <functional>

#include <QPainter>
#include <QWidget>

namespace qv::meeting::detail {

class Painted : public QWidget {
 public:
  using QWidget::QWidget;
  std::function<void(QPainter&, const QRect&)> paint;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!paint) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, rect());
  }
};

}  // namespace qv::meeting::detail
