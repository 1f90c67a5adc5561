#pragma once
// A borderless text view that is exactly as tall as its text: plain text or
// Markdown (raw HTML off, nothing loaded from anywhere), a pixel font size and
// a minimum line height. Links are reported, never opened here.

#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

namespace qv::popup::gui {

class TextView : public QTextBrowser {
  Q_OBJECT
 public:
  TextView(const QString& id, double px, double line_height, bool selectable, QWidget* parent = nullptr);

  void set_plain(const QString& text);
  void set_markdown(const QString& text);
  void set_colors(const QColor& text, const QColor& link);
  // The background of fenced code blocks in Markdown; none by default.
  void set_code_background(const QColor& color);

  // The selected text as the copy button takes it.
  virtual QString selected_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }
  QVariant loadResource(int, const QUrl&) override { return {}; }

 signals:
  // A link the user clicked, whatever its scheme, its address exactly as the
  // text holds it (not re-encoded); the receiver decides.
  void link_clicked(const QString& href);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Fonts and margins of a document about to be shown here.
  void prepare(QTextDocument* doc) const;
  // Link and code colours and the line height over the whole document, then
  // the view's height.
  void restyle();
  void fit_height();

 private:
  void color_links(QTextCursor& cursor);
  void color_code(QTextCursor& cursor);

  double line_height_;
  QString shown_;
  bool markdown_ = false;
  QColor text_color_;
  QColor link_color_;
  QColor code_background_;
  QString released_on_;  // the anchor under the last release
};

}  // namespace qv::popup::gui
