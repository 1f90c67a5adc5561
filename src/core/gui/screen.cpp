/*
 * Takes the free screen area from Qt and fits a window's rectangle into such an area.
 */
#include "core/gui/screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace qv::ui {

QRect pointer_screen_area() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QRect centred_in(const QRect& area, QSize wanted, int title_bar) {
  const int room_w = std::max(0, area.width());
  // Area 1000x800 at 0,0, wanted 600x900 and a title bar of 30 give 600x770 at 200,0.
  const int room_h = std::max(0, area.height() - title_bar);
  const int w = std::min(wanted.width(), room_w);
  const int h = std::min(wanted.height(), room_h);
  const int x = area.x() + (room_w - w) / 2;
  const int y = area.y() + (room_h - h) / 2;
  return QRect(x, y, w, h);
}

}  // namespace qv::ui
