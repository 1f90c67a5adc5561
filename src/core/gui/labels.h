#pragma once
// Labels for text the program did not write itself: typed by the user, read
// from a file, sent by a server or a model. They always show it as plain text,
// so "<b>x</b>" reads as those characters, and they never ask for more width
// than a layout can give, so a long word or path cannot push a window's
// controls past its right edge.

#include <QHash>
#include <QLabel>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace qv::ui {

// Wraps at word boundaries, and inside a word only where the word alone is
// wider than the line (a path, an address, a run of Latin letters). With a
// line limit, the last line shown ends in "…" and the whole text is the tooltip.
class WrapLabel : public QLabel {
 public:
  explicit WrapLabel(const QString& text = {}, QWidget* parent = nullptr);
  // At most `lines` lines; 0 for no limit.
  void set_max_lines(int lines);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Whether the line limit cuts the text at the current width.
  bool cut() const;
  // Where each line shown at `width` ends, from the label's top.
  std::vector<int> line_bottoms(int width) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Laid {
    std::unique_ptr<QTextLayout> layout;
    int width = -1;
    int height = 0;
    bool cut = false;
  };
  // The text laid out at `width` of contents, kept until the text, the font or the width change.
  const Laid& laid_out(int width) const;
  void forget() const;

  int max_lines_ = 0;
  mutable QString laid_text_;
  mutable Laid shown_;
  // Heights the layouts asked for, by width: a long text is laid out once per width.
  mutable QHash<int, int> heights_;
};

// One line, cut with "…" at the right when its room is short; the whole text
// is then its tooltip.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The text as drawn at the current width.
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* event) override;
};

// The height of `text` wrapped as `WrapLabel` wraps it, in lines of `width`;
// a line is as high as the tallest font it uses (Chinese falls back to a taller one).
int wrapped_height(const QString& text, const QFont& font, int width);
// `text` as a tooltip that Qt shows as plain text (tooltips guess rich text).
QString plain_tooltip(const QString& text);
// Sets the label's text only when it differs.
void set_label_text(QLabel& label, const QString& text);
// Sets the colour of a label's text through its palette.
void set_text_color(QLabel& label, const QColor& color);

}  // namespace qv::ui
