/*
 * Shows a finished answer in a text view and adds what the document alone does not draw or copy
 * properly. show_answer writes a fresh document, swaps it in and keeps the chip ids and block
 * starts that belong to it; open and block_rect rely on these matching the current document.
 * Painting goes in layers, with quote bars and code boxes below and the text with its inline
 * objects above. Copying walks the same document and turns inline objects back into text.
 */
#include "popup/gui/detail/answer_view.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <fmt/format.h>

#include "explain_text/layout.h"
#include "popup/gui/detail/answer_document.h"
#include "popup/gui/detail/answer_style.h"
#include "popup/gui/detail/controls.h"

namespace qv::popup::gui::detail {
namespace {

constexpr int kCodeLineHeight = 22;  // as the live layout's code views

// What an inline box stands for in copied text.
QString box_text(const QTextCharFormat& f) {
  switch (static_cast<Box>(f.intProperty(kBoxKind))) {
    case Box::Chip:
      return QStringLiteral("[%1]").arg(f.stringProperty(kBoxText));
    case Box::Marker:
      return f.stringProperty(kBoxText) + u' ';
    case Box::CodeEdge:
      break;
  }
  return {};
}

// Code lines keep the line height of the live code views.
void fit_code_lines(QTextDocument* doc) {
  QTextCursor cursor(doc);
  // One edit block around the loop groups the changes, so the document is not updated anew for
  // each code line.
  cursor.beginEditBlock();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    if (!b.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) continue;
    QTextBlockFormat f;
    f.setLineHeight(kCodeLineHeight, QTextBlockFormat::MinimumHeight);
    cursor.setPosition(b.position());
    // Merging sets just the line height; the block's margins and its fence property stay.
    cursor.mergeBlockFormat(f);
  }
  cursor.endEditBlock();
}

}  // namespace

AnswerView::AnswerView(Actions actions, QWidget* parent)
    : TextView(QStringLiteral("explanation"), 15, kAnswerLineHeight, true, parent),
      actions_(std::move(actions)),
      boxes_(std::make_unique<InlineBoxes>()) {
  connect(this, &TextView::link_clicked, this, &AnswerView::open);
}

// Defined here because the header only declares InlineBoxes, and unique_ptr needs the full type to
// delete it.
AnswerView::~AnswerView() = default;

void AnswerView::open(const QString& href) {
  // Cuts the digit off "#chip-0", leaving "#chip-". An address with this prefix but an unusable
  // index does nothing and is not passed to open_link.
  const QString prefix = chip_anchor(0).chopped(1);
  if (href.startsWith(prefix)) {
    bool ok = false;
    const qulonglong i = href.mid(prefix.size()).toULongLong(&ok);
    if (ok && i < chip_ids_.size() && actions_.open_citation) actions_.open_citation(chip_ids_[i]);
  } else if (actions_.open_link) {
    actions_.open_link(href);
  }
}

void AnswerView::use_boxes(QTextDocument* doc) {
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  // Handlers belong to a layout, not to the document, so each new layout needs its own
  // registration. The view owns the handler object.
  if (!layout->handlerForObject(kBoxObject)) layout->registerHandler(kBoxObject, boxes_.get());
}

void AnswerView::show_answer(const Popup& card, const explain_text::Projected& projected,
                             const Palette& palette) {
  // Covers the text, what the chips show and the palette, which counts by its address rather than
  // its colours.
  std::string key = fmt::format("{}\x1e{}\x1e{}", projected.display, citations_key(card),
                                static_cast<const void*>(&palette));
  // Showing the same answer again keeps the current document, and with it the selection. An empty
  // document is written regardless.
  if (key == shown_ && !document()->isEmpty()) return;
  shown_ = std::move(key);
  set_colors(palette.primary_text, palette.accent);
  set_code_background(palette.code_background);
  quote_bar_ = palette.divider;
  code_background_ = palette.code_background;

  // Written into a document no view lays out yet, as Markdown views are.
  auto* doc = new QTextDocument(this);
  prepare(doc);
  use_boxes(doc);
  block_starts_ =
      write_answer(doc, explain_text::layout(projected.display), card, projected, palette, chip_ids_);
  // The guarded pointer turns null if setDocument itself deletes the old document, which prevents
  // a second delete below.
  QPointer<QTextDocument> old = document();
  setDocument(doc);
  // Documents made here are children of the view, so without this each replaced one would stay
  // until the view goes. One with another parent is left to its owner.
  if (old && old->parent() == this) delete old;
  // Does nothing while the layout still has its handler; it matters if the layout was replaced
  // along the way.
  use_boxes(doc);
  restyle();
  // Changes line heights, so it comes before the height is fitted.
  fit_code_lines(doc);
  fit_height();
}

QRectF AnswerView::lines_rect(const QTextBlock& b) const {
  // A block's bounding rectangle starts below its top margin but holds only
  // its lines' natural heights; the block ends where the next one's margin
  // begins.
  const QAbstractTextDocumentLayout* layout = document()->documentLayout();
  QRectF r = layout->blockBoundingRect(b);
  const QTextBlock next = b.next();
  const qreal end = next.isValid() ? layout->blockBoundingRect(next).top() - next.blockFormat().topMargin()
                                   : layout->documentSize().height();
  // If the next block's rectangle starts at 100 with a top margin of 12 and this block has a
  // bottom margin of 4, the lines end at 100 - 12 - 4 = 84.
  r.setBottom(end - b.blockFormat().bottomMargin());
  return r;
}

QRectF AnswerView::block_rect(std::size_t i) const {
  if (i >= block_starts_.size()) return {};
  const QTextBlock first = document()->findBlockByNumber(block_starts_[i]);
  // An answer block ends one document block before the next one starts, or at the end of the
  // document. The result is shifted by the scroll position into viewport coordinates.
  const QTextBlock last = i + 1 < block_starts_.size()
                              ? document()->findBlockByNumber(block_starts_[i + 1] - 1)
                              : document()->lastBlock();
  return lines_rect(first)
      .united(lines_rect(last))
      .translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

QString AnswerView::selected_text() const {
  const QTextCursor selection = textCursor();
  if (!selection.hasSelection()) return {};
  const int from = selection.selectionStart();
  const int to = selection.selectionEnd();
  QString out;
  // A block that starts exactly at the selection's end is still visited, for its line break: with
  // "abcd" at 0 to 4 and the next block at 5, selecting 0 to 5 gives "abcd" and a newline, 0 to 4
  // just "abcd".
  for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
    if (b.position() > from) out += u'\n';
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const int start = std::max(from, f.position());
      const int end = std::min(to, f.position() + f.length());
      if (start >= end) continue;
      if (f.charFormat().objectType() == kBoxObject) {
        // Neighbouring boxes with equal formats can share one fragment, so each character yields
        // its own text.
        for (int k = start; k < end; ++k) out += box_text(f.charFormat());
      } else {
        out += f.text().mid(start - f.position(), end - start);
      }
    }
  }
  // Undoes the characters added for layout, so copied text has neither joiners nor no-break
  // spaces.
  out.remove(QChar(0x2060));
  out.replace(QChar(0x00A0), u' ');
  return out;
}

QMimeData* AnswerView::createMimeDataFromSelection() const {
  // Plain text is the sole format offered, so pasting never brings in the replacement characters.
  // Qt takes ownership of the object.
  auto* data = new QMimeData;
  data->setText(selected_text());
  return data;
}

void AnswerView::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before the base class paints on the same viewport. The
    // text comes second and so lies above the bars and boxes.
    QPainter p(viewport());
    p.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    paint_quote_bars(p);
    p.setRenderHint(QPainter::Antialiasing);
    paint_code_boxes(p);
  }
  TextView::paintEvent(event);
}

void AnswerView::paint_quote_bars(QPainter& p) const {
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    if (!b.blockFormat().boolProperty(kQuoteBlock)) continue;
    const QRectF r = lines_rect(b);
    p.fillRect(QRect(0, qRound(r.top()), 2, qRound(r.height())), quote_bar_);
  }
}

// Each stretch of inline code gets a rounded box per line it covers, from its
// first padding box to its last, as the live layout draws it.
void AnswerView::paint_code_boxes(QPainter& p) const {
  // Must be the size add_code_run writes with, or the boxes would not fit the text.
  const QFontMetricsF code_metrics(font_px(13.5));
  p.setPen(Qt::NoPen);
  p.setBrush(code_background_);
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    const QTextLayout* layout = b.layout();
    if (!layout) continue;
    int run_start = -1;
    // Has no end condition because the step at the end of the block is needed too: it draws a run
    // that reaches the block's end. The iterator is not read there, and the loop leaves at the
    // bottom.
    for (auto it = b.begin();; ++it) {
      const bool code = !it.atEnd() && it.fragment().charFormat().boolProperty(kCodeRun);
      if (code && run_start < 0) run_start = it.fragment().position() - b.position();
      if (code) continue;
      if (run_start >= 0) {
        // The block's length counts its separator, which is not part of the run.
        const int run_end = (it.atEnd() ? b.length() - 1 : it.fragment().position() - b.position());
        for (int l = 0; l < layout->lineCount(); ++l) {
          const QTextLine line = layout->lineAt(l);
          const int from = std::max(run_start, line.textStart());
          const int to = std::min(run_end, line.textStart() + line.textLength());
          if (from >= to) continue;
          // cursorToX may move the position it is given to a valid one, so it gets a copy.
          int cursor = from;
          const qreal left = line.cursorToX(&cursor) + (from == run_start ? kCodeMargin : 0);
          cursor = to;
          const qreal right = line.cursorToX(&cursor) - (to == run_end ? kCodeMargin : 0);
          // Rounded down as in text_baseline, so the box follows the row the glyphs are drawn on.
          // It reaches 2 px beyond the font's height above and below.
          const qreal baseline = std::floor(layout->position().y() + line.y() + line.ascent());
          const QRectF box(layout->position().x() + left, baseline - code_metrics.ascent() - 2, right - left,
                           code_metrics.height() + 4);
          p.drawRoundedRect(box, kCodeRadius, kCodeRadius);
        }
        run_start = -1;
      }
      if (it.atEnd()) break;
    }
  }
}

}  // namespace qv::popup::gui::detail
