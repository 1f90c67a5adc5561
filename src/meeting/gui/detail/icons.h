#pragma once
// Small drawn pieces shared by the recording bar and the meetings window: the
// built-in Lucide icons in any colour, round dots and the turning spinner.

#include <string_view>

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include "core/clock.h"
#include "core/gui/style.h"

class QTimer;

namespace qv::meeting::detail {

// The built-in icon `name` at px × px in `color`, sharp at `dpr`.
QPixmap icon(std::string_view name, const QColor& color, int px, qreal dpr);

// Ease in and out: 2t² below one half, else 1 − 2(1 − t)².
double eased(double t);

// A filled circle of `diameter` px, centred in the widget.
class Dot : public QWidget {
 public:
  Dot(int diameter, QWidget* parent = nullptr);
  void set_color(const QColor& c);
  void set_opacity(double o);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int diameter_;
  QColor color_;
  double opacity_ = 1.0;
};

// The "loader-circle" icon turning once per 900 ms, eased in and out; its
// angle follows `clock`.
class Spinner : public QWidget {
 public:
  Spinner(int px, QWidget* parent = nullptr, Clock clock = {});
  void set_color(const QColor& c);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int px_;
  Clock clock_;
  QColor color_;
  QPixmap pixmap_;
  QTimer* timer_;
};

// A fixed-size label showing the icon.
class IconLabel : public QWidget {
 public:
  IconLabel(std::string_view name, int px, int box, QWidget* parent = nullptr);
  void set_color(const QColor& c);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string_view name_;
  int px_;
  QColor color_;
};

using ui::css;

}  // namespace qv::meeting::detail
