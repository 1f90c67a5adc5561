/*
 * Paints the card's icon and text buttons from a palette, and supplies the font and tooltip
 * helpers they share with other views. Both buttons keep a pointer to the palette, not a copy, so
 * it must outlive them or be replaced through set_palette. Setters store the new value and ask for
 * a repaint; the paint handlers read the hover and pressed state afresh each time.
 */
#include "popup/gui/detail/controls.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

namespace qv::popup::gui {

QFont font_px(double px, bool bold) {
  QFont f = QApplication::font();
  // Pixel sizes are whole numbers, so a fraction is cut off: 13.5 gives 13.
  f.setPixelSize(static_cast<int>(px));
  f.setBold(bold);
  return f;
}

QString plain_tip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

IconButton::IconButton(const QString& id, const QString& tooltip, Glyph glyph, const Palette& palette,
                       QWidget* parent)
    : QAbstractButton(parent), palette_(&palette), glyph_(glyph), color_(palette.tertiary_text) {
  setObjectName(id);
  setToolTip(tooltip);
  setFixedSize(24, 24);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
}

void IconButton::set_glyph(Glyph glyph, const QColor& color) {
  glyph_ = glyph;
  color_ = color;
  update();
}

void IconButton::set_base(std::optional<QColor> base) {
  base_ = base;
  update();
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Pressed wins over the base, and the base wins over hover, so a button with a base looks the
  // same under the pointer until it is pressed.
  std::optional<QColor> bg = base_;
  if (isDown()) {
    bg = palette_->pressed;
  } else if (underMouse()) {
    bg = base_ ? base_ : palette_->hover;
  }
  if (bg) {
    p.setPen(Qt::NoPen);
    p.setBrush(*bg);
    p.drawRoundedRect(rect(), 6, 6);
  }
  const QPixmap pm = glyph(glyph_, color_, 14, devicePixelRatioF());
  // 5 + 14 + 5 fills the 24 px side, which centres the glyph.
  p.drawPixmap(QPointF(5, 5), pm);
}

TextButton::TextButton(const QString& id, const QString& label, bool primary, const Palette& palette,
                       QWidget* parent)
    : QAbstractButton(parent), palette_(&palette), primary_(primary) {
  setObjectName(id);
  setText(label);
  setFont(font_px(13));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  // Must follow setText and setFont, because sizeHint measures the label in the current font.
  setFixedSize(sizeHint());
}

// 12 px on each side of the label, and a height of 26.
QSize TextButton::sizeHint() const { return {QFontMetrics(font()).horizontalAdvance(text()) + 24, 18 + 8}; }

void TextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool hover = underMouse() || isDown();
  QColor bg = primary_ ? (hover ? palette_->accent_hover : palette_->accent)
                       : (hover ? palette_->code_hover : palette_->code_background);
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(rect(), 6, 6);
  p.setPen(primary_ ? QColor(Qt::white) : palette_->primary_text);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

IconButton* icon_button(const QString& id, const QString& tooltip, Glyph glyph, const Palette& palette) {
  return new IconButton(id, tooltip, glyph, palette);
}

TextButton* text_button(const QString& id, const QString& label, bool primary, const Palette& palette) {
  return new TextButton(id, label, primary, palette);
}

}  // namespace qv::popup::gui
