#pragma once
// Writes a finished answer's blocks into a text document the way the live
// layout draws them: block spacing as top margins, list markers in a hanging
// column, quotes indented and marked for their bar, inline code between
// padding boxes, chips as inline boxes that keep to the word before them.

#include <string>
#include <vector>

#include <QObject>
#include <QTextDocument>
#include <QTextFormat>
#include <QTextObjectInterface>

#include "explain_text/explain_text.h"
#include "explain_text/layout.h"
#include "popup/gui/detail/palette.h"
#include "popup/popup.h"

namespace qv::popup::gui::detail {

// The inline boxes of an answer: chips, list markers and the padding at the
// ends of inline code.
inline constexpr int kBoxObject = QTextFormat::UserObject + 1;
enum AnswerProperty : int {
  kBoxKind = QTextFormat::UserProperty + 1,  // a Box
  kBoxText,                                  // chip number or marker
  kBoxWidth,
  kBoxColor,
  kBoxBackground,
  kCodeRun,     // on inline code and its padding boxes
  kQuoteBlock,  // on the block format of a quote
};
enum class Box { Chip, Marker, CodeEdge };

// The anchor of the clickable chip with index `i` among a document's chips.
QString chip_anchor(std::size_t i);

// Draws the inline boxes. Each is one pixel tall on the baseline, so it never
// makes its line taller; what it shows is drawn where the live layout puts it.
class InlineBoxes : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  using QObject::QObject;
  QSizeF intrinsicSize(QTextDocument* doc, int position, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int position,
                  const QTextFormat& format) override;
};

// Writes `blocks` into the empty `doc`. Returns the number of the first
// document block of each answer block; `chip_ids` receives the source of each
// clickable chip, in anchor order.
std::vector<int> write_answer(QTextDocument* doc, const std::vector<explain_text::Block>& blocks,
                              const Popup& card, const explain_text::Projected& projected,
                              const Palette& palette, std::vector<std::string>& chip_ids);

}  // namespace qv::popup::gui::detail
