#include "popup/gui/detail/text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/palette.h"

namespace qv::popup::gui {

TextView::TextView(const QString& id, double px, double line_height, bool selectable, QWidget* parent)
    : QTextBrowser(parent), line_height_(line_height) {
  setObjectName(id);
  setFont(font_px(px));
  document()->setDefaultFont(font_px(px));
  document()->setDocumentMargin(0);
  document()->setIndentWidth(18);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFocusPolicy(Qt::NoFocus);
  setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
  viewport()->setAutoFillBackground(false);
  if (selectable) {
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  } else {
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    viewport()->setCursor(Qt::ArrowCursor);
  }
  connect(this, &QTextBrowser::anchorClicked, this, &TextView::link_clicked);
}

void TextView::set_plain(const QString& text) {
  if (!markdown_ && text == shown_ && !document()->isEmpty()) return;
  markdown_ = false;
  shown_ = text;
  document()->setPlainText(text);
  apply_line_height();
}

void TextView::set_markdown(const QString& text) {
  if (markdown_ && text == shown_ && !document()->isEmpty()) return;
  markdown_ = true;
  shown_ = text;
  document()->setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                QTextDocument::MarkdownNoHTML));
  color_links();
  color_code();
  apply_line_height();
}

void TextView::set_code_background(const QColor& color) {
  if (color == code_background_) return;
  code_background_ = color;
  if (markdown_) color_code();
}

void TextView::color_code() {
  if (!code_background_.isValid()) return;
  QTextCursor cursor(document());
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (!block.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) continue;
    cursor.setPosition(block.position());
    QTextBlockFormat fmt;
    fmt.setBackground(code_background_);
    cursor.mergeBlockFormat(fmt);
  }
}

void TextView::set_colors(const QColor& text, const QColor& link) {
  if (text == text_color_ && link == link_color_) return;
  text_color_ = text;
  link_color_ = link;
  QColor selection = link;
  selection.setAlpha(0x55);
  setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: %1; "
                               "selection-background-color: %2; selection-color: %1; }")
                    .arg(css(text), css(selection)));
  color_links();
}

void TextView::color_links() {
  // The Markdown reader colours links from the application palette; use ours.
  if (!link_color_.isValid()) return;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isAnchor()) continue;
      QTextCursor cursor(document());
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      QTextCharFormat fmt;
      fmt.setForeground(link_color_);
      cursor.mergeCharFormat(fmt);
    }
  }
}

void TextView::apply_line_height() {
  QTextCursor cursor(document());
  cursor.select(QTextCursor::Document);
  QTextBlockFormat fmt;
  fmt.setLineHeight(line_height_, QTextBlockFormat::MinimumHeight);
  cursor.mergeBlockFormat(fmt);
  fit_height();
}

QSize TextView::sizeHint() const { return {QTextBrowser::sizeHint().width(), height()}; }

void TextView::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  fit_height();
}

void TextView::fit_height() {
  document()->setTextWidth(viewport()->width());
  const int h = document()->isEmpty() ? 0 : static_cast<int>(std::ceil(document()->size().height()));
  if (h != height()) {
    setFixedHeight(h);
    updateGeometry();
  }
}

}  // namespace qv::popup::gui
