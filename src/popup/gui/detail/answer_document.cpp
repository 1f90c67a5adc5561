/*
 * Builds the text document of an answer and draws the inline objects placed in it. write_answer
 * passes the blocks in order to a single Writer, which appends at its cursor and reports the
 * document block where each one begins; keep_margin_sums then uses those numbers to rewrite the
 * margins between them. An inline object is a single replacement character whose kind, text, width
 * and colours travel as user properties of its character format, put there by the Writer and read
 * back by InlineBoxes during layout and painting. Chip ids are collected in step with chip
 * anchors, so the index in an anchor finds its id.
 */
#include "popup/gui/detail/answer_document.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include "popup/gui/detail/answer_style.h"
#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/explain_parts.h"

namespace qv::popup::gui::detail {
namespace {

namespace et = explain_text;

// Has no width and forbids a line break on either side. Copying strips it again, so it can be
// inserted freely for layout.
constexpr QChar kWordJoiner(0x2060);
constexpr QChar kNoBreakSpace(0x00A0);
constexpr qreal kCodeEdge = 5 + 1;  // padding and margin of an inline code box
constexpr int kChipMargin = 2;
constexpr int kChipRise = 4;

// The object type makes the document layout call the handler registered for kBoxObject, and these
// properties are what that handler works from. The background is missing here because only chips
// set one.
QTextCharFormat box_format(Box kind, const QString& text, qreal width, const QColor& color) {
  QTextCharFormat f;
  f.setObjectType(kBoxObject);
  f.setProperty(kBoxKind, static_cast<int>(kind));
  f.setProperty(kBoxText, text);
  f.setProperty(kBoxWidth, width);
  f.setProperty(kBoxColor, color);
  return f;
}

// Serves one document from its first block on, since first_ is never set back. It keeps references
// to the card, projection, palette and id list, so these must outlive it.
class Writer {
 public:
  Writer(QTextDocument* doc, const Popup& card, const et::Projected& projected, const Palette& pal,
         std::vector<std::string>& chip_ids)
      : cursor_(doc), card_(card), projected_(projected), pal_(pal), chip_ids_(chip_ids) {}

  // Adds one answer block with `top` px above it; returns its first document block.
  int add(const et::Block& block, int top) {
    if (const auto* code = std::get_if<et::CodeBlock>(&block)) return add_code(*code, top);
    return add_text(std::get<et::TextBlock>(block), top);
  }

 private:
  // A new QTextDocument already holds one empty block. The first call formats that block instead
  // of inserting another, or the answer would start with a blank paragraph.
  void next_block(const QTextBlockFormat& format, const QTextCharFormat& chars) {
    if (first_) {
      cursor_.setBlockFormat(format);
      cursor_.setBlockCharFormat(chars);
      first_ = false;
    } else {
      cursor_.insertBlock(format, chars);
    }
  }

  int add_text(const et::TextBlock& block, int top) {
    QTextBlockFormat format;
    format.setTopMargin(top);
    const bool listed = block.kind == et::BlockKind::Bullet || block.kind == et::BlockKind::Numbered;
    if (listed) {
      // The marker hangs in its column; wrapped lines start after it.
      const int column = list_column(block);
      // A bullet at level 1 has a 16 px column: the margin is 16 + 16 = 32 and the indent -16, so
      // the marker starts at 16 and the text at 32. A numbered item at level 0 gets margin 22 and
      // indent -22.
      format.setLeftMargin(static_cast<int>(block.level) * kListIndent + column);
      format.setTextIndent(-column);
    } else if (block.kind == et::BlockKind::Quote) {
      format.setLeftMargin(kQuoteIndent);
      format.setProperty(kQuoteBlock, true);
    }
    // Both fields must be set before the first text_format call below, which reads them, and they
    // hold for all runs of this block.
    heading_ = block.kind == et::BlockKind::Heading;
    color_ = block.kind == et::BlockKind::Quote ? pal_.secondary_text : pal_.primary_text;
    next_block(format, text_format(false));
    // Read before the runs are added: a line feed in inserted text starts another document block,
    // and the caller needs the first one.
    const int number = cursor_.block().blockNumber();
    if (listed) {
      // The marker box is exactly as wide as its column, so the first line's text starts where the
      // wrapped lines do.
      cursor_.insertText(
          QString(QChar::ObjectReplacementCharacter),
          box_format(Box::Marker, list_marker(block), list_column(block), pal_.secondary_text));
    }
    for (const et::Run& run : block.runs) add_run(run);
    return number;
  }

  void add_run(const et::Run& run) {
    if (const auto* t = std::get_if<et::Text>(&run)) {
      if (t->code) {
        add_code_run(q(t->text));
      } else {
        cursor_.insertText(q(t->text), text_format(t->bold));
      }
    } else if (const auto* c = std::get_if<et::Cite>(&run)) {
      add_chip(c->n);
    } else {
      add_link(std::get<et::Link>(run));
    }
  }

  QTextCharFormat text_format(bool bold) const {
    QTextCharFormat f;
    QFont font = font_px(15);
    // Bold text inside a heading gets the same weight as the rest of the heading.
    font.setWeight(heading_ || bold ? QFont::DemiBold : QFont::Normal);
    f.setFont(font);
    f.setForeground(color_);
    return f;
  }

  // Inserts edge, text, edge. The joiners keep a line break from parting an edge from the text,
  // and kCodeRun on all three pieces lets the view find them as one stretch to draw a box behind.
  void add_code_run(const QString& text) {
    QTextCharFormat f = text_format(false);
    QFont font = font_px(13.5);
    font.setWeight(heading_ ? QFont::DemiBold : QFont::Normal);
    f.setFont(font);
    f.setProperty(kCodeRun, true);
    QTextCharFormat edge = box_format(Box::CodeEdge, {}, kCodeEdge, color_);
    edge.setProperty(kCodeRun, true);
    const QString box(QChar::ObjectReplacementCharacter);
    cursor_.insertText(box, edge);
    cursor_.insertText(kWordJoiner + text + kWordJoiner, f);
    cursor_.insertText(box, edge);
  }

  void add_chip(std::uint64_t n) {
    const QString number = QString::number(n);
    const Citation* source = chip_source(card_, projected_, n);
    // The margin is added once and drawObject skips it on the left, so all of it separates the
    // chip from the word before.
    QTextCharFormat f = box_format(Box::Chip, number, chip_size(number).width() + kChipMargin,
                                   source ? pal_.accent : pal_.secondary_text);
    f.setProperty(kBoxBackground, source ? pal_.chip_background : pal_.code_background);
    QTextCharFormat joiner = text_format(false);
    // A number without a source still shows as a chip, but in muted colours, without an anchor,
    // and without using up an index.
    if (source) {
      for (QTextCharFormat* g : {&f, &joiner}) {
        g->setAnchor(true);
        // The size before the push_back below is the index this chip's id will get: the first
        // clickable chip is #chip-0 and its id lands in chip_ids_[0].
        g->setAnchorHref(chip_anchor(chip_ids_.size()));
        g->setToolTip(chip_tooltip(*source));
      }
      chip_ids_.push_back(source->id);
    }
    // The joiner keeps the chip on the line of the word before it.
    cursor_.insertText(QString(kWordJoiner), joiner);
    cursor_.insertText(QString(QChar::ObjectReplacementCharacter), f);
  }

  // Reads neither heading_ nor color_, so a link looks the same in a heading or a quote as in
  // plain text.
  void add_link(const et::Link& link) {
    QTextCharFormat f;
    QFont font = font_px(15);
    font.setUnderline(true);
    f.setFont(font);
    f.setForeground(pal_.accent);
    f.setAnchor(true);
    f.setAnchorHref(q(link.url));
    f.setToolTip(plain_tip(q(link.url)));
    // A link never breaks inside.
    QString label = q(link.label);
    label.replace(u' ', kNoBreakSpace);
    cursor_.insertText(label, f);
  }

  // The fenced block read as Markdown, as the live layout shows it, with the
  // block's space added above its first line.
  int add_code(const et::CodeBlock& code, int top) {
    QTextDocument fenced;
    fenced.setDefaultFont(cursor_.document()->defaultFont());
    fenced.setMarkdown(q(code.text), QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                     QTextDocument::MarkdownNoHTML));
    int number = -1;
    for (QTextBlock b = fenced.begin(); b.isValid(); b = b.next()) {
      QTextBlockFormat format = own(b.blockFormat());
      // Added to the margin the first line already has rather than replacing it; later lines keep
      // their own.
      if (number < 0) format.setTopMargin(format.topMargin() + top);
      next_block(format, own(b.charFormat()));
      if (number < 0) number = cursor_.block().blockNumber();
      for (auto it = b.begin(); !it.atEnd(); ++it)
        cursor_.insertText(it.fragment().text(), own(it.fragment().charFormat()));
    }
    // Even empty text leaves one block in the fenced document, so the loop normally sets the
    // number and the other branch is a fallback.
    return number < 0 ? cursor_.block().blockNumber() : number;
  }

  // A format of the fenced document without the objects it names there (a
  // list, when a fence that is not one reads as Markdown): in this document
  // that index names nothing, or something else.
  template <class Format>
  static Format own(Format format) {
    format.clearProperty(QTextFormat::ObjectIndex);
    return format;
  }

  QTextCursor cursor_;
  const Popup& card_;
  const et::Projected& projected_;
  const Palette& pal_;
  std::vector<std::string>& chip_ids_;
  // True until the document's initial block has been taken.
  bool first_ = true;
  bool heading_ = false;
  QColor color_;
};

// Live blocks are separate widgets whose margins add up; a document lets the
// larger of two touching margins win. Moving each bottom margin onto the top
// of the block after keeps the sums.
void keep_margin_sums(QTextDocument* doc, const std::vector<int>& starts) {
  QTextCursor cursor(doc);
  for (std::size_t i = 1; i < starts.size(); ++i) {
    // An answer block can span several document blocks, so the one just before a start is the last
    // of the previous answer block. Margins inside an answer block are left alone.
    const QTextBlock before = doc->findBlockByNumber(starts[i] - 1);
    const QTextBlock block = doc->findBlockByNumber(starts[i]);
    const qreal bottom = before.blockFormat().bottomMargin();
    if (bottom <= 0) continue;
    QTextBlockFormat f = before.blockFormat();
    f.setBottomMargin(0);
    cursor.setPosition(before.position());
    cursor.setBlockFormat(f);
    f = block.blockFormat();
    // With 12 px below one block and 16 px above the next, the document would show 16; after the
    // move it has 0 and 28.
    f.setTopMargin(f.topMargin() + bottom);
    cursor.setPosition(block.position());
    cursor.setBlockFormat(f);
  }
}

}  // namespace

// AnswerView::open gets its prefix by cutting the last character off the anchor of chip 0, so the
// index must stay at the end.
QString chip_anchor(std::size_t i) { return QStringLiteral("#chip-%1").arg(i); }

QSizeF InlineBoxes::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
  return {format.doubleProperty(kBoxWidth), 1};
}

void InlineBoxes::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                             const QTextFormat& format) {
  // The box stands on the baseline, which may lie inside the pixel row
  // whose top the text is drawn on.
  const qreal line_top = std::round(rect.bottom() - text_baseline(font_px(15)));
  // Counted from the rounded line top, so it is a whole pixel too. If the box ends at 41.4 and
  // text_baseline gives 17, the line top is round(24.4) = 24 and the baseline 41.
  const qreal baseline = line_top + text_baseline(font_px(15));
  const QString text = format.stringProperty(kBoxText);
  const QColor color = format.colorProperty(kBoxColor);
  switch (static_cast<Box>(format.intProperty(kBoxKind))) {
    case Box::Chip: {
      // Centred in the 24 px line, then raised by kChipRise: a chip 14 px tall starts (24 - 14) /
      // 2 - 4 = 1 px below the line top.
      const QSize size = chip_size(text);
      const QRectF box(rect.left() + kChipMargin,
                       line_top + (kAnswerLineHeight - size.height()) / 2 - kChipRise, size.width(),
                       size.height());
      paint_chip(*painter, box, text, color, format.colorProperty(kBoxBackground));
      break;
    }
    case Box::Marker:
      // The painter is shared with the rest of the document's drawing, so its font and pen are put
      // back.
      painter->save();
      painter->setFont(font_px(15));
      painter->setPen(color);
      painter->drawText(QPointF(rect.left(), baseline), text);
      painter->restore();
      break;
    case Box::CodeEdge:
      break;  // the view draws the code box behind the text
  }
}

std::vector<int> write_answer(QTextDocument* doc, const std::vector<et::Block>& blocks, const Popup& card,
                              const et::Projected& projected, const Palette& palette,
                              std::vector<std::string>& chip_ids) {
  // Anchors count from the size of this list, so ids left from an earlier answer would shift every
  // index.
  chip_ids.clear();
  Writer writer(doc, card, projected, palette, chip_ids);
  std::vector<int> starts;
  starts.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    starts.push_back(
        writer.add(blocks[i], space_above(blocks[i], i == 0 ? -1 : spacing_class(blocks[i - 1]))));
  }
  // Needs the starts of all blocks, so it runs last. It changes formats but adds no blocks, so the
  // numbers returned stay valid.
  keep_margin_sums(doc, starts);
  return starts;
}

}  // namespace qv::popup::gui::detail
