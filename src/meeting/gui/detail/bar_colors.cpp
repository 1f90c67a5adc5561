/*
 * Holds the two palettes and picks one by the dark flag. Each is built on the first call and lives
 * until the program ends, so callers may keep the returned reference.
 */
#include "meeting/gui/detail/bar_colors.h"

namespace qv::meeting::bar {
namespace {

QColor rgba(double r, double g, double b, double a) { return QColor::fromRgbF(r, g, b, a); }

}  // namespace

const Colors& colors(bool dark) {
  // The values are matched to the fields by position alone, in the order Colors declares them: the
  // third is panel, the last green. Reordering the fields means reordering both lists.
  static const Colors light{
      rgba(0, 0, 0, 0.16),       rgba(0, 0, 0, 0.08),        rgba(0.995, 0.995, 0.995, 0.98),
      rgba(0, 0, 0, 0.08),       rgba(0, 0, 0, 0.06),        rgba(0.1, 0.1, 0.11, 1),
      rgba(0.1, 0.1, 0.11, 0.5), rgba(0.1, 0.1, 0.11, 0.16), rgba(0, 0, 0, 0.05),
      rgba(0, 0, 0, 0.03),       rgba(0.89, 0.2, 0.18, 1),   rgba(0.8, 0.5, 0, 1),
      rgba(0.12, 0.6, 0.3, 1)};
  static const Colors darkset{rgba(0, 0, 0, 0.35),     rgba(0, 0, 0, 0.2),     rgba(0.13, 0.13, 0.14, 0.97),
                              rgba(1, 1, 1, 0.12),     rgba(1, 1, 1, 0.08),    rgba(1, 1, 1, 0.94),
                              rgba(1, 1, 1, 0.55),     rgba(1, 1, 1, 0.2),     rgba(1, 1, 1, 0.1),
                              rgba(1, 1, 1, 0.05),     rgba(1, 0.27, 0.23, 1), rgba(1, 0.74, 0.27, 1),
                              rgba(0.2, 0.83, 0.42, 1)};
  return dark ? darkset : light;
}

}  // namespace qv::meeting::bar
