#pragma once
// The card's buttons, drawn with the card palette, and the font and text
// helpers the card's views share.

#include <optional>
#include <string_view>

#include <QAbstractButton>

#include "core/gui/text.h"
#include "popup/gui/detail/glyphs.h"
#include "popup/gui/detail/palette.h"

namespace qv::popup::gui {

// A 24 × 24 square holding one 14 px glyph, with hover and pressed backgrounds.
class IconButton : public QAbstractButton {
  Q_OBJECT
 public:
  IconButton(const QString& id, const QString& tooltip, Glyph glyph, const Palette& palette,
             QWidget* parent = nullptr);

  void set_palette(const Palette& palette) {
    palette_ = &palette;
    update();
  }
  void set_glyph(Glyph glyph, const QColor& color);
  // A background shown also when the pointer is away (the pinned pin).
  void set_base(std::optional<QColor> base);
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  const Palette* palette_;
  Glyph glyph_;
  QColor color_;
  std::optional<QColor> base_;
};

// A text button: primary ones on the accent colour with white text, others on
// the code background.
class TextButton : public QAbstractButton {
  Q_OBJECT
 public:
  TextButton(const QString& id, const QString& label, bool primary, const Palette& palette,
             QWidget* parent = nullptr);

  void set_palette(const Palette& palette) {
    palette_ = &palette;
    update();
  }
  void set_primary(bool primary) {
    primary_ = primary;
    update();
  }
  bool primary() const { return primary_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  const Palette* palette_;
  bool primary_;
};

IconButton* icon_button(const QString& id, const QString& tooltip, Glyph glyph, const Palette& palette);
TextButton* text_button(const QString& id, const QString& label, bool primary, const Palette& palette);

// A font of the application's family at `px` pixels.
QFont font_px(double px, bool bold = false);

// A tooltip that shows `text` as written; Qt reads a tip that looks like
// HTML as HTML.
QString plain_tip(const QString& text);

// UTF-8 text as a QString.
using ui::q;

}  // namespace qv::popup::gui
