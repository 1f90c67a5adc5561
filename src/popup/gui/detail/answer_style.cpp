/*
 * Holds the measures and texts that decide how an answer looks: where a baseline falls, how much
 * space goes between two blocks, which marker a list item gets and what a chip points to. Spacing
 * works in two steps: spacing_class reduces a block to one of three classes, and space_above looks
 * up the pair formed by a block and the one before it.
 */
#include "popup/gui/detail/answer_style.h"

#include <cmath>
#include <map>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <fmt/format.h>

#include "popup/gui/detail/controls.h"

namespace qv::popup::gui::detail {
namespace {

namespace et = explain_text;

// These values index both sides of the table in space_above, so they must stay 0 to 2 and match
// its order.
constexpr int kAfterHeading = 0;
constexpr int kAfterList = 1;
constexpr int kAfterOther = 2;

}  // namespace

qreal text_baseline(const QFont& font) {
  // Measuring lays out a whole document, so each font is measured once and its result kept under
  // the font's description.
  static std::map<QString, qreal> known;
  const QString key = font.toString();
  if (const auto it = known.find(key); it != known.end()) return it->second;
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setDefaultFont(font);
  QTextCursor cursor(&doc);
  QTextBlockFormat format;
  format.setLineHeight(kAnswerLineHeight, QTextBlockFormat::MinimumHeight);
  cursor.setBlockFormat(format);
  cursor.insertText(QStringLiteral("x"));
  (void)doc.size();  // lays the document out
  const QTextLayout* layout = doc.firstBlock().layout();
  const QTextLine line = layout->lineAt(0);
  // The view draws glyphs on the whole pixel at or above its baseline.
  return known[key] = std::floor(layout->position().y() + line.y() + line.ascent());
}

int spacing_class(const et::Block& block) {
  const auto* t = std::get_if<et::TextBlock>(&block);
  if (!t) return kAfterOther;
  if (t->kind == et::BlockKind::Heading) return kAfterHeading;
  if (t->kind == et::BlockKind::Bullet || t->kind == et::BlockKind::Numbered) return kAfterList;
  return kAfterOther;
}

int space_above(const et::Block& block, int before) {
  if (before < 0) return 0;
  // Rows are the block itself, columns the block before. A list item after another gets
  // kTable[1][1] = 6, after a paragraph kTable[1][2] = 12.
  static constexpr int kTable[3][3] = {{16, 16, 16}, {6, 6, 12}, {6, 12, 12}};
  return kTable[spacing_class(block)][before];
}

QString list_marker(const et::TextBlock& block) {
  if (block.kind == et::BlockKind::Numbered) return q(block.marker);
  return block.level == 0 ? QStringLiteral("•") : QStringLiteral("◦");
}

int list_column(const et::TextBlock& block) { return block.kind == et::BlockKind::Numbered ? 22 : 16; }

const Citation* chip_source(const Popup& card, const et::Projected& projected, std::uint64_t n) {
  // Chip numbers start at 1. Zero is refused first because n - 1 would wrap around to a huge
  // index.
  if (n == 0 || n > projected.cited.size()) return nullptr;
  return card.citation(projected.cited[n - 1]);
}

QString chip_tooltip(const Citation& c) {
  if (c.note_id) return plain_tip(QStringLiteral("笔记《%1》").arg(q(c.title)));
  if (!c.url) return plain_tip(q(c.title));
  return plain_tip(QStringLiteral("%1\n%2").arg(q(c.title), q(*c.url)));
}

std::string citations_key(const Popup& card) {
  std::string key;
  for (const Citation& c : card.citations) {
    // Control characters separate fields and records. A missing url or note id is written as \x1d,
    // so it differs from an empty one.
    key += fmt::format("{}\x1f{}\x1f{}\x1f{}\x1e", c.id, c.title, c.url.value_or("\x1d"),
                       c.note_id.value_or("\x1d"));
  }
  return key;
}

}  // namespace qv::popup::gui::detail
