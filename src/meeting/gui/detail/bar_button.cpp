#include "meeting/gui/detail/bar_button.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace qv::meeting::detail {

namespace {
constexpr int kHeight = 28;
// Between the icon and the label: the base style puts 4 px there, one more keeps them apart.
constexpr int kIconGap = 5;
}  // namespace

QSize BarButton::sizeHint() const {
  ensurePolished();  // the style sheet sets the label's font
  const bool has_icon = !icon().isNull() && toolButtonStyle() != Qt::ToolButtonTextOnly;
  const bool has_label = !text().isEmpty() && (toolButtonStyle() != Qt::ToolButtonIconOnly || !has_icon);
  int width = 2 * inset_;
  if (has_icon) width += iconSize().width();
  if (has_icon && has_label) width += kIconGap;
  if (has_label) width += static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
  return {std::max(kHeight, width), kHeight};
}

}  // namespace qv::meeting::detail
