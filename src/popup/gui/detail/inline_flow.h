#pragma once
// The inline flow of one text block of a streaming answer: elements collected
// in groups that must stay on one line, laid out so a line breaks only
// between groups. Text is measured and painted by the flow itself; only chips
// and links are child widgets, so a long answer costs one widget per block
// plus one per chip or link.

#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

namespace qv::popup::gui::detail {

// Appends `element` to the last group when `join` is set and a group exists;
// otherwise starts a new group holding only it.
template <class Element>
void push(std::vector<std::vector<Element>>& groups, Element element, bool join) {
  if (join && !groups.empty()) {
    groups.back().push_back(std::move(element));
  } else {
    groups.push_back({std::move(element)});
  }
}

struct FlowStyle {
  QFont text;  // 15 px, weight by block and run
  QFont bold;
  QFont code;
  QColor color;
  QColor code_background;
};

// One element of the flow: a text unit (plain or inline code) or a child
// widget (chip or link) with its left margin.
struct FlowElement {
  QString text;
  bool bold = false;
  bool code = false;
  bool code_first = false;  // the code box's padding and margin sit on the
  bool code_last = false;   // first and last unit of an inline-code run
  QWidget* widget = nullptr;
  int margin_left = 0;
  int rise = 0;  // widget: px above its centred place in the line
};

class FlowBlock : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kLineHeight = 24;

  FlowBlock(FlowStyle style, QWidget* parent);

  // Takes the groups; the widgets among them become children of the flow.
  void set_groups(std::vector<std::vector<FlowElement>> groups);
  int lines() const { return lines_; }
  // What each line holds as last laid out: text as it reads, a widget as its
  // object name in angle brackets.
  QStringList line_texts() const;

  QSize sizeHint() const override { return {0, height()}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Measured {
    FlowElement element;
    qreal width = 0;
    int line = 0;  // where the last layout put it
  };
  // Consecutive text on one line in one style, painted with one call.
  struct PaintRun {
    QString text;
    QPointF baseline;
    bool bold = false;
    bool code = false;
    QRectF box;     // code background
    qreal end = 0;  // where the run's last element ends
  };

  qreal width_of(const FlowElement& e) const;
  void arrange(int width);
  void place(Measured& m, qreal x, int line);
  void fit_height();

  FlowStyle style_;
  std::vector<std::vector<Measured>> groups_;
  std::vector<PaintRun> runs_;
  int lines_ = 0;
  int arranged_width_ = -1;
};

}  // namespace qv::popup::gui::detail
