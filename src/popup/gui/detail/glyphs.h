#pragma once
// The card's glyphs: Lucide 0.469.0 icons, drawn in any palette colour.

#include <QColor>
#include <QPixmap>

namespace qv::popup::gui {

enum class Glyph { Copy, Check, Pin, Settings, Close, Loader, Replace, Chevron, Note, Web, Page, Back };

// The glyph at `px` × `px` logical pixels in `color`, sharp at `dpr`.
QPixmap glyph(Glyph g, const QColor& color, int px, qreal dpr);

}  // namespace qv::popup::gui
