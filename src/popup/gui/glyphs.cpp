/*
 * Draws an icon as a pixmap in a given colour, size and device pixel ratio. glyph looks up the
 * icon's shapes in a constant table, wraps them in an SVG element that carries the stroke
 * settings, and renders the result onto a transparent pixmap. Nothing is cached, so each call
 * parses and paints again.
 */
#include "popup/gui/glyphs.h"

#include <QPainter>
#include <QSvgRenderer>

#include <utility>

namespace qv::popup::gui {
namespace {

// The shapes inside each icon's <svg> element, unchanged from lucide-static 0.469.0 (ISC licence).
const char* shapes(Glyph g) {
  // The table is static and holds string literals, so the returned pointer stays valid after the
  // function ends. A new Glyph value needs an entry here to show anything.
  static constexpr std::pair<Glyph, const char*> kShapes[] = {
      {Glyph::Copy, R"svg(<rect width="14" height="14" x="8" y="8" rx="2" ry="2" /> <path d="M4 16c-1.1 0-2-.9-2-2V4c0-1.1.9-2 2-2h10c1.1 0 2 .9 2 2" />)svg"},  // copy
      {Glyph::Check, R"svg(<path d="M20 6 9 17l-5-5" />)svg"},  // check
      {Glyph::Pin, R"svg(<path d="M12 17v5" /> <path d="M9 10.76a2 2 0 0 1-1.11 1.79l-1.78.9A2 2 0 0 0 5 15.24V16a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-.76a2 2 0 0 0-1.11-1.79l-1.78-.9A2 2 0 0 1 15 10.76V7a1 1 0 0 1 1-1 2 2 0 0 0 0-4H8a2 2 0 0 0 0 4 1 1 0 0 1 1 1z" />)svg"},  // pin
      {Glyph::Settings, R"svg(<path d="M12.22 2h-.44a2 2 0 0 0-2 2v.18a2 2 0 0 1-1 1.73l-.43.25a2 2 0 0 1-2 0l-.15-.08a2 2 0 0 0-2.73.73l-.22.38a2 2 0 0 0 .73 2.73l.15.1a2 2 0 0 1 1 1.72v.51a2 2 0 0 1-1 1.74l-.15.09a2 2 0 0 0-.73 2.73l.22.38a2 2 0 0 0 2.73.73l.15-.08a2 2 0 0 1 2 0l.43.25a2 2 0 0 1 1 1.73V20a2 2 0 0 0 2 2h.44a2 2 0 0 0 2-2v-.18a2 2 0 0 1 1-1.73l.43-.25a2 2 0 0 1 2 0l.15.08a2 2 0 0 0 2.73-.73l.22-.39a2 2 0 0 0-.73-2.73l-.15-.08a2 2 0 0 1-1-1.74v-.5a2 2 0 0 1 1-1.74l.15-.09a2 2 0 0 0 .73-2.73l-.22-.38a2 2 0 0 0-2.73-.73l-.15.08a2 2 0 0 1-2 0l-.43-.25a2 2 0 0 1-1-1.73V4a2 2 0 0 0-2-2z" /> <circle cx="12" cy="12" r="3" />)svg"},  // settings
      {Glyph::Close, R"svg(<path d="M18 6 6 18" /> <path d="m6 6 12 12" />)svg"},  // x
      {Glyph::Loader, R"svg(<path d="M21 12a9 9 0 1 1-6.219-8.56" />)svg"},  // loader-circle
      {Glyph::Replace, R"svg(<path d="M14 4a2 2 0 0 1 2-2" /> <path d="M16 10a2 2 0 0 1-2-2" /> <path d="M20 2a2 2 0 0 1 2 2" /> <path d="M22 8a2 2 0 0 1-2 2" /> <path d="m3 7 3 3 3-3" /> <path d="M6 10V5a3 3 0 0 1 3-3h1" /> <rect x="2" y="14" width="8" height="8" rx="2" />)svg"},  // replace
      {Glyph::Chevron, R"svg(<path d="m6 9 6 6 6-6" />)svg"},  // chevron-down
      {Glyph::Note, R"svg(<path d="M13.4 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-7.4" /> <path d="M2 6h4" /> <path d="M2 10h4" /> <path d="M2 14h4" /> <path d="M2 18h4" /> <path d="M21.378 5.626a1 1 0 1 0-3.004-3.004l-5.01 5.012a2 2 0 0 0-.506.854l-.837 2.87a.5.5 0 0 0 .62.62l2.87-.837a2 2 0 0 0 .854-.506z" />)svg"},  // notebook-pen
      {Glyph::Web, R"svg(<circle cx="12" cy="12" r="10" /> <path d="M12 2a14.5 14.5 0 0 0 0 20 14.5 14.5 0 0 0 0-20" /> <path d="M2 12h20" />)svg"},  // globe
      {Glyph::Page, R"svg(<path d="M15 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7Z" /> <path d="M14 2v4a2 2 0 0 0 2 2h4" /> <path d="M10 9H8" /> <path d="M16 13H8" /> <path d="M16 17H8" />)svg"},  // file-text
  };
  for (const auto& [glyph, svg] : kShapes) {
    if (glyph == g) return svg;
  }
  // With no shapes the SVG element stays empty and the pixmap comes out fully transparent.
  return "";
}

}  // namespace

QPixmap glyph(Glyph g, const QColor& color, int px, qreal dpr) {
  // The shapes use a 24 by 24 grid and have no fill, so colour reaches them only through the
  // stroke. HexRgb leaves out the alpha, which therefore travels separately as stroke-opacity: an
  // alpha of 85 gives about 0.333. A stroke width of 2 on the grid becomes roughly 1.08 at 13 px
  // (2 * 13 / 24).
  const QByteArray svg =
      QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
                        "fill=\"none\" stroke=\"") +
      color.name(QColor::HexRgb).toLatin1() + QByteArrayLiteral("\" stroke-opacity=\"") +
      QByteArray::number(color.alphaF()) +
      QByteArrayLiteral("\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">") + shapes(g) +
      QByteArrayLiteral("</svg>");
  // Allocated in device pixels: 13 px at a ratio of 2 makes a 26 by 26 pixmap.
  QPixmap pm(QSize(px, px) * dpr);
  // A new pixmap has undefined content, so it must be cleared before the strokes are painted over
  // it.
  pm.fill(Qt::transparent);
  // Set before the painter starts, so that painting uses logical units and the target rectangle
  // below is px wide at every ratio.
  pm.setDevicePixelRatio(dpr);
  QSvgRenderer renderer(svg);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, px, px));
  return pm;
}

}  // namespace qv::popup::gui
