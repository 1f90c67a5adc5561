#pragma once
// Pieces of Qt style sheets shared by the windows.

#include <QColor>
#include <QString>

namespace qv::ui {

// A colour as a style-sheet value, "rgba(r, g, b, a)". The alpha is written as
// a fraction: Qt reads a whole-number alpha of 1 as fully opaque.
QString css(const QColor& color);

}  // namespace qv::ui
