#pragma once
// The finished answer: one selectable text laid out like the live answer it
// replaces (the same space between blocks, heading weight, list markers,
// quote bars, inline code and code boxes), with its chips still in place and
// still opening their source. It is written from the answer's blocks rather
// than read as Markdown, so the card keeps its look when the answer is done.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTextBlock>

#include "explain_text/explain_text.h"
#include "popup/gui/detail/palette.h"
#include "popup/gui/detail/text_view.h"
#include "popup/popup.h"

namespace qv::popup::gui::detail {

class InlineBoxes;

class AnswerView : public TextView {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void(const std::string& citation_id)> open_citation;
    std::function<void(const QString& href)> open_link;
  };

  AnswerView(Actions actions, QWidget* parent);
  ~AnswerView() override;

  void show_answer(const Popup& card, const explain_text::Projected& projected, const Palette& palette);

  // Chips as "[n]", list markers as shown, the rest as written.
  QString selected_text() const override;
  // Where answer block `i` lies in the view, without the space above it.
  QRectF block_rect(std::size_t i) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  // The space the lines of block `b` take, the space above it excluded.
  QRectF lines_rect(const QTextBlock& b) const;
  void paint_quote_bars(QPainter& p) const;
  void paint_code_boxes(QPainter& p) const;
  void open(const QString& href);
  void use_boxes(QTextDocument* doc);

  Actions actions_;
  std::unique_ptr<InlineBoxes> boxes_;
  std::string shown_;
  std::vector<std::string> chip_ids_;  // the source each clickable chip opens
  std::vector<int> block_starts_;      // first document block of each answer block
  QColor quote_bar_;
  QColor code_background_;
};

}  // namespace qv::popup::gui::detail
