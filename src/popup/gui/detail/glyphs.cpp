/*
 * Turns a glyph into a pixmap in two steps: svg_of finds or assembles the SVG text, then glyph()
 * writes the colour into it and renders it at device resolution. Some icons come from the asset
 * loader, the others from a table of shapes put inside a common <svg> element. Pixmaps are not
 * cached here, so each call parses and renders again.
 */
#include "popup/gui/detail/glyphs.h"

#include <QPainter>
#include <QSvgRenderer>

#include <utility>

#include "assets/gui/assets.h"

namespace qv::popup::gui {
namespace {

// Icons the asset source serves.
const char* builtin_path(Glyph g) {
  switch (g) {
    case Glyph::Copy:
      return "icons/lucide/copy.svg";
    case Glyph::Check:
      return "icons/lucide/check.svg";
    case Glyph::Pin:
      return "icons/lucide/pin.svg";
    case Glyph::Loader:
      return "icons/lucide/loader-circle.svg";
    case Glyph::Replace:
      return "icons/lucide/replace.svg";
    case Glyph::Note:
      return "icons/lucide/notebook-pen.svg";
    default:
      // A null path sends svg_of to the table of shapes.
      return nullptr;
  }
}

// The card's other icons: the shapes inside each icon's <svg> element,
// unchanged from lucide-static 0.469.0 (ISC licence).
const char* shapes(Glyph g) {
  // Holds the glyphs that builtin_path does not name. A new Glyph needs an entry here or a case
  // there.
  static constexpr std::pair<Glyph, const char*> kShapes[] = {
      {Glyph::Settings,
       R"svg(<path d="M12.22 2h-.44a2 2 0 0 0-2 2v.18a2 2 0 0 1-1 1.73l-.43.25a2 2 0 0 1-2 0l-.15-.08a2 2 0 0 0-2.73.73l-.22.38a2 2 0 0 0 .73 2.73l.15.1a2 2 0 0 1 1 1.72v.51a2 2 0 0 1-1 1.74l-.15.09a2 2 0 0 0-.73 2.73l.22.38a2 2 0 0 0 2.73.73l.15-.08a2 2 0 0 1 2 0l.43.25a2 2 0 0 1 1 1.73V20a2 2 0 0 0 2 2h.44a2 2 0 0 0 2-2v-.18a2 2 0 0 1 1-1.73l.43-.25a2 2 0 0 1 2 0l.15.08a2 2 0 0 0 2.73-.73l.22-.39a2 2 0 0 0-.73-2.73l-.15-.08a2 2 0 0 1-1-1.74v-.5a2 2 0 0 1 1-1.74l.15-.09a2 2 0 0 0 .73-2.73l-.22-.38a2 2 0 0 0-2.73-.73l-.15.08a2 2 0 0 1-2 0l-.43-.25a2 2 0 0 1-1-1.73V4a2 2 0 0 0-2-2z" /> <circle cx="12" cy="12" r="3" />)svg"},  // settings
      {Glyph::Close, R"svg(<path d="M18 6 6 18" /> <path d="m6 6 12 12" />)svg"},  // x
      {Glyph::Chevron, R"svg(<path d="m6 9 6 6 6-6" />)svg"},                      // chevron-down
      {Glyph::Back, R"svg(<path d="m15 18-6-6 6-6" />)svg"},                       // chevron-left
      {Glyph::Web,
       R"svg(<circle cx="12" cy="12" r="10" /> <path d="M12 2a14.5 14.5 0 0 0 0 20 14.5 14.5 0 0 0 0-20" /> <path d="M2 12h20" />)svg"},  // globe
      {Glyph::Page,
       R"svg(<path d="M15 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7Z" /> <path d="M14 2v4a2 2 0 0 0 2 2h4" /> <path d="M10 9H8" /> <path d="M16 13H8" /> <path d="M16 17H8" />)svg"},  // file-text
  };
  for (const auto& [glyph, svg] : kShapes) {
    if (glyph == g) return svg;
  }
  return "";
}

QByteArray svg_of(Glyph g) {
  if (const char* path = builtin_path(g)) {
    // Created on first use and then shared by later calls.
    static assets::Assets source;
    // The result has two levels that can each be empty, so both are tested before the double
    // dereference.
    if (auto bytes = source.load(path); bytes && *bytes) return **bytes;
  }
  // The stroke attribute has to keep this exact spelling, since glyph() finds it by text search to
  // put in the colour.
  return QByteArrayLiteral(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
             "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
             "stroke-linejoin=\"round\">") +
         shapes(g) + QByteArrayLiteral("</svg>");
}

}  // namespace

QPixmap glyph(Glyph g, const QColor& color, int px, qreal dpr) {
  QByteArray svg = svg_of(g);
  // HexRgb leaves out alpha, so it goes into a separate opacity attribute. Opaque red gives
  // stroke="#ff0000" stroke-opacity="1".
  svg.replace(QByteArrayLiteral("stroke=\"currentColor\""),
              QByteArrayLiteral("stroke=\"") + color.name(QColor::HexRgb).toLatin1() +
                  QByteArrayLiteral("\" stroke-opacity=\"") + QByteArray::number(color.alphaF()) + '"');
  // 14 px at a ratio of 2 gives a 28 × 28 buffer. The ratio is set before painting starts, so the
  // 14 × 14 logical rectangle below covers all of it.
  QPixmap pm(QSize(px, px) * dpr);
  // A new pixmap has undefined contents, so it is cleared before the strokes are drawn.
  pm.fill(Qt::transparent);
  pm.setDevicePixelRatio(dpr);
  QSvgRenderer renderer(svg);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, px, px));
  return pm;
}

}  // namespace qv::popup::gui
