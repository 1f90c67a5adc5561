/*
 * Supplies the colours of light and dark mode and turns them into Qt style sheets. A caller picks
 * a set with theme, for instance by what is_dark says of a widget, and passes it to the style
 * functions, which fill templates with its colours. A sheet holds the colours as text, so a change
 * of mode means styling the widgets again.
 */
#include "meeting/gui/detail/theme.h"

#include <QAbstractButton>
#include <QWidget>

#include "meeting/gui/detail/icons.h"

namespace qv::meeting::detail {

const Theme& theme(bool dark) {
  // The values follow the order of Theme's fields, so a new field needs its value at the same
  // place in both sets. The sets are static, so the returned reference stays valid. Only border is
  // see-through: 0x26 of 255 is about 15 percent.
  static const Theme light{QColor(0xFFFFFF), QColor(0x1D1D1F),     QColor(0x6E6E73), QColor(0xF5F5F7),
                           QColor(0xE3E3E6), QColor(0xE6E6EA),     QColor(0xEDEDF0), QColor(0xE5342E),
                           QColor(0x1F9A4D), QColor(0xCC8000),     QColor(0xD70015), QColor(0x007AFF),
                           QColor(0xFFFFFF), QColor(0, 0, 0, 0x26)};
  static const Theme darkset{QColor(0x1F1F21), QColor(0xF5F5F7),           QColor(0x98989D), QColor(0x262628),
                             QColor(0x3A3A3D), QColor(0x3A3A3E),           QColor(0x313134), QColor(0xFF453A),
                             QColor(0x32D46B), QColor(0xFFBD45),           QColor(0xFF6961), QColor(0x0A84FF),
                             QColor(0xFFFFFF), QColor(255, 255, 255, 0x33)};
  return dark ? darkset : light;
}

// Lightness runs from 0 to 255, so 128 splits it in the middle.
bool is_dark(const QWidget& w) { return w.palette().color(QPalette::Window).lightness() < 128; }

QColor faded(QColor color, double opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

namespace {
// %1 stands after the shared properties, so a style can override them there, as style_plain does
// with the padding.
const QString kButton = QStringLiteral(
    "QAbstractButton { border-radius: 6px; padding: 5px 12px; font-size: 13px; font-weight: 500; %1 }"
    "QAbstractButton:hover { %2 }");
}

void style_primary(QAbstractButton& b, const Theme& t) {
  b.setStyleSheet(kButton.arg(
      QStringLiteral("background: %1; color: %2; border: none;").arg(css(t.primary), css(t.primary_text)),
      QStringLiteral("background: %1;").arg(css(t.primary.lighter(112)))));
}

void style_danger(QAbstractButton& b, const Theme& t) {
  b.setStyleSheet(kButton.arg(QStringLiteral("background: %1; color: white; border: none;").arg(css(t.red)),
                              QStringLiteral("background: %1;").arg(css(faded(t.red, 0.88)))));
}

void style_plain(QAbstractButton& b, const Theme& t) {
  // One pixel less padding for the border: as high as the filled buttons.
  b.setStyleSheet(kButton.arg(QStringLiteral("background: transparent; color: %1; border: 1px solid %2; "
                                             "padding: 4px 11px;")
                                  .arg(css(t.foreground), css(t.border)),
                              QStringLiteral("background: %1;").arg(css(t.list_hover))));
}

void style_icon_button(QAbstractButton& b, const Theme& t) {
  b.setStyleSheet(
      QStringLiteral("QAbstractButton { border: none; border-radius: 6px; background: transparent; "
                     "padding: 4px; }"
                     "QAbstractButton:hover { background: %1; }")
          .arg(css(t.list_hover)));
  // The 16 px icon and 4 px of padding on each side take 24 of the 28.
  b.setFixedSize(28, 28);
  b.setIconSize(QSize(16, 16));
  b.setCursor(Qt::PointingHandCursor);
}

QString scroll_bar_sheet(const Theme& t) {
  // A width of 8 less a margin of 2 on each side leaves a 4 px handle, which the radius of 2
  // rounds fully. The line parts of height 0 remove the arrow buttons.
  return QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; border: none; }"
             "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
             "QScrollBar::handle:vertical:hover { background: %2; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
      .arg(css(faded(t.muted, 0.35)), css(faded(t.muted, 0.6)));
}

}  // namespace qv::meeting::detail
