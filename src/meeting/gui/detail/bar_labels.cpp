/*
 * Colours labels through their style sheet, comparing the text first because setting a sheet
 * restyles the widget.
 */
#include "meeting/gui/detail/bar_labels.h"

#include "core/gui/style.h"

namespace qv::meeting::detail {

void set_color(QLabel* l, const QColor& c) {
  const QString sheet = QStringLiteral("color: %1;").arg(ui::css(c));
  if (l->styleSheet() != sheet) l->setStyleSheet(sheet);
}

}  // namespace qv::meeting::detail
