#pragma once
// The meetings window's colours in light and dark, and the three shared
// button styles.

#include <QColor>
#include <QString>

class QAbstractButton;
class QWidget;

namespace qv::meeting::detail {

struct Theme {
  QColor background, foreground, muted, sidebar, sidebar_border, sidebar_accent, list_hover, red, success,
      warning, danger, primary, primary_text, border;
};

const Theme& theme(bool dark);
bool is_dark(const QWidget& w);
// `color` with its alpha multiplied by `opacity`.
QColor faded(QColor color, double opacity);

// The start, "填写 Token" and "存入 Tovix" buttons.
void style_primary(QAbstractButton& b, const Theme& t);
// The stop button and the delete confirmation.
void style_danger(QAbstractButton& b, const Theme& t);
// The "麦克风设置" button and the busy record button: outlined, in the text colour.
void style_plain(QAbstractButton& b, const Theme& t);
// The close, folder and trash icon buttons.
void style_icon_button(QAbstractButton& b, const Theme& t);
// A thin vertical scroll bar without the base style's bevel.
QString scroll_bar_sheet(const Theme& t);

}  // namespace qv::meeting::detail
