/*
 * Draws the level as five rounded bars, centred vertically and scaled by fixed weights so the
 * middle one moves most.
 */
#include "meeting/gui/detail/level_meter.h"

#include <QPainter>

namespace qv::meeting::detail {

LevelMeter::LevelMeter() {
  setObjectName(QStringLiteral("level"));
  setFixedSize(5 * 2 + 4 * 2, 14);
}

void LevelMeter::set(float level, const bar::Colors& c) {
  level_ = level;
  color_ = level > 0.03f ? c.text : c.text_faint;
  update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
  static constexpr float kWeights[] = {0.45f, 0.8f, 1.0f, 0.7f, 0.4f};
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  for (int i = 0; i < 5; ++i) {
    // At level 0 each bar is a 2 px dot; at 1 the middle one fills all 14 px, so levels should
    // stay within 0 to 1.
    const double h = 2.0 + level_ * 12.0 * kWeights[i];
    p.drawRoundedRect(QRectF(i * 4.0, (height() - h) / 2.0, 2.0, h), 1.0, 1.0);
  }
}

}  // namespace qv::meeting::detail
