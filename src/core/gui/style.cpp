/*
 * Formats a colour's four channels as text for a style sheet.
 */
#include "core/gui/style.h"

namespace qv::ui {

QString css(const QColor& color) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alphaF());
}

}  // namespace qv::ui
