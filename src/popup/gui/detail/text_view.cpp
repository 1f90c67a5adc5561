/*
 * Shows plain text or Markdown in a browser widget whose height follows its content. Both setters
 * skip text that is already shown, otherwise load it and run restyle, which applies link colour,
 * code background and line height and then calls fit_height; a resize calls fit_height alone. A
 * click takes another path: the release handler notes the raw address under the mouse, and the
 * anchorClicked handler passes it on through link_clicked.
 */
#include "popup/gui/detail/text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <cmath>
#include <utility>
#include <vector>

#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/palette.h"

namespace qv::popup::gui {

TextView::TextView(const QString& id, double px, double line_height, bool selectable, QWidget* parent)
    : QTextBrowser(parent), line_height_(line_height) {
  setObjectName(id);
  setFont(font_px(px));
  // Must follow setFont, because prepare copies the view's current font into the document.
  prepare(document());
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // With this off the browser does not navigate on a click but still emits anchorClicked, which
  // the connection below relies on.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFocusPolicy(Qt::NoFocus);
  setContextMenuPolicy(selectable ? Qt::DefaultContextMenu : Qt::NoContextMenu);
  viewport()->setAutoFillBackground(false);
  if (selectable) {
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  } else {
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Mouse events go to the widget underneath, so text inside a clickable parent does not swallow
    // its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    viewport()->setCursor(Qt::ArrowCursor);
  }
  // The browser hands on the address parsed and re-encoded; the one the
  // text holds is what is opened.
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    emit link_clicked(released_on_.isEmpty() ? url.toString() : released_on_);
  });
}

void TextView::mouseReleaseEvent(QMouseEvent* event) {
  // Has to be stored before the base handler runs, since that handler emits anchorClicked while
  // released_on_ is still set. It is cleared afterwards so that a later activation cannot report
  // an old address.
  released_on_ = anchorAt(event->position().toPoint());
  QTextBrowser::mouseReleaseEvent(event);
  released_on_.clear();
}

void TextView::set_plain(const QString& text) {
  // An empty document is never skipped: shown_ starts out empty, so a first call with empty text
  // would otherwise return before the height is set to 0.
  if (!markdown_ && text == shown_ && !document()->isEmpty()) return;
  markdown_ = false;
  shown_ = text;
  document()->setPlainText(text);
  restyle();
}

void TextView::set_markdown(const QString& text) {
  if (markdown_ && text == shown_ && !document()->isEmpty()) return;
  markdown_ = true;
  shown_ = text;
  // Read into a document that no view lays out yet: the reader inserts piece
  // by piece, and a shown document would be laid out again after each piece.
  auto* doc = new QTextDocument(this);
  prepare(doc);
  doc->setMarkdown(text, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                         QTextDocument::MarkdownNoHTML));
  // The view may delete the document it lets go of itself.
  QPointer<QTextDocument> old = document();
  // The new document carries none of the colours or line heights of the old one, hence the restyle
  // at the end.
  setDocument(doc);
  // The pointer is null if the view has already deleted the old document. One made by an earlier
  // set_markdown has this view as its parent and would otherwise stay in memory as long as the
  // view does.
  if (old && old->parent() == this) delete old;
  restyle();
}

void TextView::prepare(QTextDocument* doc) const {
  doc->setDefaultFont(font());
  doc->setDocumentMargin(0);
  doc->setIndentWidth(18);
}

void TextView::set_code_background(const QColor& color) {
  if (color == code_background_) return;
  code_background_ = color;
  if (markdown_) restyle();
}

void TextView::set_colors(const QColor& text, const QColor& link) {
  if (text == text_color_ && link == link_color_) return;
  text_color_ = text;
  link_color_ = link;
  QColor selection = link;
  // 0x55 is 85 of 255, a third of full opacity, so selected text stays readable on the link
  // colour.
  selection.setAlpha(0x55);
  setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: %1; "
                               "selection-background-color: %2; selection-color: %1; }")
                    .arg(css(text), css(selection)));
  // Plain text takes its colour from the style sheet; only Markdown has link colours stored in the
  // document itself.
  if (markdown_) restyle();
}

// One edit block, so a long document is laid out once, not after every change.
void TextView::restyle() {
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  color_links(cursor);
  color_code(cursor);
  // Selecting everything comes after the colouring steps because they move this same cursor.
  // Merging keeps the code background they have just set.
  cursor.select(QTextCursor::Document);
  QTextBlockFormat fmt;
  fmt.setLineHeight(line_height_, QTextBlockFormat::MinimumHeight);
  cursor.mergeBlockFormat(fmt);
  cursor.endEditBlock();
  // Measured after the edit block has closed, when the layout reflects all the changes.
  fit_height();
}

void TextView::color_links(QTextCursor& cursor) {
  // The Markdown reader colours links from the application palette; use ours.
  if (!link_color_.isValid()) return;
  // Ranges are collected first, as merging a format can split or join the fragments being iterated
  // over.
  std::vector<std::pair<int, int>> anchors;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isAnchor())
        anchors.emplace_back(it.fragment().position(), it.fragment().length());
    }
  }
  QTextCharFormat fmt;
  fmt.setForeground(link_color_);
  for (const auto& [position, length] : anchors) {
    cursor.setPosition(position);
    // The range runs from the anchor to the cursor: position 4 and length 3 select the characters
    // from 4 up to, not including, 7.
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(fmt);
  }
}

void TextView::color_code(QTextCursor& cursor) {
  if (!code_background_.isValid()) return;
  QTextBlockFormat fmt;
  fmt.setBackground(code_background_);
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    if (!block.blockFormat().hasProperty(QTextFormat::BlockCodeFence)) continue;
    cursor.setPosition(block.position());
    // Without a selection the cursor changes just the block it stands in.
    cursor.mergeBlockFormat(fmt);
  }
}

QString TextView::selected_text() const { return textCursor().selection().toPlainText(); }

QSize TextView::sizeHint() const { return {QTextBrowser::sizeHint().width(), height()}; }

void TextView::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  fit_height();
}

void TextView::fit_height() {
  document()->setTextWidth(viewport()->width());
  // An empty document still measures one line high, so it is set to 0 explicitly. Rounding up
  // keeps the last line whole: 37.2 becomes 38.
  const int h = document()->isEmpty() ? 0 : static_cast<int>(std::ceil(document()->size().height()));
  // setFixedHeight causes a resize, which calls fit_height again; the second pass finds the height
  // unchanged and ends the cycle.
  if (h != height()) {
    setFixedHeight(h);
    updateGeometry();
  }
}

}  // namespace qv::popup::gui
