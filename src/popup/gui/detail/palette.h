#pragma once
// The card's 18 colours, in a light and a dark variant. The explanation body
// and the note preview draw with the same palette.

#include <QColor>

#include "core/gui/style.h"

class QWidget;

namespace qv::popup::gui {

struct Palette {
  QColor shadow;
  QColor soft_shadow;
  QColor background;
  QColor border;
  QColor divider;
  QColor title_text;
  QColor primary_text;
  QColor secondary_text;
  QColor tertiary_text;
  QColor hover;
  QColor pressed;
  QColor accent;
  QColor accent_hover;
  QColor success;
  QColor danger;
  QColor code_background;
  QColor code_hover;
  QColor chip_background;
};

const Palette& light_palette();
const Palette& dark_palette();

// Dark when the widget's window colour is dark; the desktop's appearance
// reaches the widgets through the application palette.
bool is_dark(const QWidget& widget);
const Palette& palette_for(const QWidget& widget);

using ui::css;

// The card's thin scroll bar, for the style sheet of a scroll area.
QString scroll_bar_css(const Palette& palette);

}  // namespace qv::popup::gui
