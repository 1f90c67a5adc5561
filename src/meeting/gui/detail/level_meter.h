#pragma once
// The recording bar's level meter: five bars whose heights follow the level.

#include <QColor>
#include <QWidget>

#include "meeting/gui/detail/bar_colors.h"

namespace qv::meeting::detail {

class LevelMeter : public QWidget {
 public:
  LevelMeter();
  // `level` from 0 to 1, as bar::meter_level gives it.
  void set(float level, const bar::Colors& c);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  float level_ = 0.0f;
  QColor color_;
};

}  // namespace qv::meeting::detail
