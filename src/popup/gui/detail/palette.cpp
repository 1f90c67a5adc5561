/*
 * Supplies the light and dark colour sets, picks one by a widget's window colour and builds the
 * scroll bar style from it. Both sets are function statics, made on first use, so their addresses
 * stay valid and can stand for the theme.
 */
#include "popup/gui/detail/palette.h"

#include <QWidget>

namespace qv::popup::gui {
namespace {

// QColor ignores the alpha bits of a QRgb, so alpha is set separately.
QColor rgba(QRgb rgb, int alpha = 0xFF) {
  QColor c(rgb);
  c.setAlpha(alpha);
  return c;
}

QColor black_at(double opacity) { return QColor(0, 0, 0, static_cast<int>(opacity * 255 + 0.5)); }

}  // namespace

const Palette& light_palette() {
  // Values are matched to Palette's fields by position, so both lists must follow any reordering
  // there; the twelfth, 0x007AFF, is accent.
  static const Palette p{
      black_at(0.12),       black_at(0.06),       rgba(0xFFFFFF),       rgba(0x000000, 0x1A),
      rgba(0x000000, 0x12), rgba(0x86868B),       rgba(0x1D1D1F),       rgba(0x86868B),
      rgba(0x6E6E73),       rgba(0x000000, 0x0D), rgba(0x000000, 0x17), rgba(0x007AFF),
      rgba(0x2B8CFF),       rgba(0x28A745),       rgba(0xD70015),       rgba(0x000000, 0x0D),
      rgba(0x000000, 0x17), rgba(0x007AFF, 0x22),
  };
  return p;
}

const Palette& dark_palette() {
  static const Palette p{
      black_at(0.42),       black_at(0.24),       rgba(0x1F1F21),       rgba(0xFFFFFF, 0x1A),
      rgba(0xFFFFFF, 0x14), rgba(0x98989D),       rgba(0xF5F5F7),       rgba(0x8E8E93),
      rgba(0x98989D),       rgba(0xFFFFFF, 0x14), rgba(0xFFFFFF, 0x24), rgba(0x0A84FF),
      rgba(0x409CFF),       rgba(0x30D158),       rgba(0xFF6961),       rgba(0xFFFFFF, 0x1A),
      rgba(0xFFFFFF, 0x26), rgba(0x0A84FF, 0x40),
  };
  return p;
}

// Lightness runs from 0 to 255: a 0x1F1F21 window has 32 and is dark.
bool is_dark(const QWidget& widget) { return widget.palette().color(QPalette::Window).lightness() < 128; }

const Palette& palette_for(const QWidget& widget) {
  return is_dark(widget) ? dark_palette() : light_palette();
}

QString scroll_bar_css(const Palette& palette) {
  // The handle takes this colour at alpha 0x66, which is 40 % opaque.
  const QColor c = palette.secondary_text;
  return QStringLiteral(
             "QScrollBar:vertical { width: 6px; background: transparent; margin: 2px 1px 2px 0; }"
             "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 24px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
      .arg(css(QColor(c.red(), c.green(), c.blue(), 0x66)));
}

}  // namespace qv::popup::gui
