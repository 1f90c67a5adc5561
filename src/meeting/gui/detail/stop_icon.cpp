#include "meeting/gui/detail/stop_icon.h"

#include <QPainter>
#include <QPixmap>

namespace qv::meeting::detail {
namespace {

// The stop button's white rounded square, drawn at twice its size for sharp
// scaling. The style puts 2 px between an icon and its text; the icon's clear
// right side makes that 6.
constexpr int kStopSquare = 8;
constexpr int kStopGap = 6;
constexpr int kStyleIconGap = 2;

}  // namespace

QIcon stop_icon() {
  QPixmap square(2 * (kStopSquare + kStopGap - kStyleIconGap), 2 * kStopSquare);
  square.fill(Qt::transparent);
  {
    QPainter p(&square);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(0, 0, 2 * kStopSquare, 2 * kStopSquare), 3, 3);
  }
  square.setDevicePixelRatio(2.0);
  return QIcon(square);
}

QSize stop_icon_size() { return QSize(kStopSquare + kStopGap - kStyleIconGap, kStopSquare); }

}  // namespace qv::meeting::detail
