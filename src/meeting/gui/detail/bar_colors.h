#pragma once
// The recording bar's colours, light and dark.

#include <QColor>

namespace qv::meeting::bar {

struct Colors {
  QColor shadow, shadow_soft, panel, border, divider, text, text_dim, text_faint, hover, field, red, amber,
      green;
};
const Colors& colors(bool dark);

}  // namespace qv::meeting::bar
