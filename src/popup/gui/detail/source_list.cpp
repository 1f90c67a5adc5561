/*
 * Turns a card's cited sources into clickable rows and keeps them until their content changes.
 * show_sources condenses the card into a list of strings and compares it with the list kept in
 * shown_; only a difference empties the layout and builds the heading and rows again. Each row
 * made by row() carries its source's id to the open callback when clicked.
 */
#include "popup/gui/detail/source_list.h"

#include <QHBoxLayout>
#include <QLabel>

#include "core/gui/labels.h"
#include "popup/gui/detail/card_parts.h"
#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/text_view.h"

namespace qv::popup::gui {

SourceList::SourceList(std::function<void(const std::string& id)> open, QWidget* parent)
    : QWidget(parent), open_(std::move(open)) {
  setObjectName("sources");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(kRowOutset, 12, kRowOutset, 0);
  lay->setSpacing(2);
}

void SourceList::show_sources(const Popup& card, const Palette& palette) {
  std::vector<std::string> signature = card.cited_ids;
  for (const auto& c : card.citations) signature.push_back(c.id + '\x1f' + c.title);
  // The last entry exists even when nothing is copied, so a signature is never empty and cannot
  // equal the cleared shown_ that forget_rows leaves. Colours are not part of it: for a new
  // palette to reach existing rows, forget_rows has to be called first.
  signature.push_back(card.copied_citation.value_or(std::string("\x1e")));
  setVisible(!card.cited_ids.empty());
  if (signature == shown_) return;
  shown_ = std::move(signature);

  auto* lay = static_cast<QVBoxLayout*>(layout());
  // The layout gives up each item but deletes neither it nor its widget, so both are deleted here.
  // The spacing item has no widget, and deleting null does nothing.
  while (QLayoutItem* item = lay->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (card.cited_ids.empty()) return;

  auto* heading = new TextView(QStringLiteral("sources-heading"), 12, 17, false, this);
  heading->set_colors(palette.secondary_text, palette.accent);
  heading->set_plain(QStringLiteral("来源 · %1").arg(card.cited_ids.size()));
  lay->addWidget(heading);
  lay->addSpacing(10);

  for (std::size_t i = 0; i < card.cited_ids.size(); ++i) {
    // Cited ids without a citation get no row.
    const Citation* c = card.citation(card.cited_ids[i]);
    if (!c) continue;
    // The number is the place in cited_ids, so a skipped id leaves a gap: if the second of three
    // has no citation, the rows read 1 and 3.
    QWidget* r = row(i + 1, *c, card, palette);
    lay->addItem(new OutsetItem(r, kRowOutset));
    // Unlike addWidget, a layout item of our own does not show its widget,
    // and a row made while the card is on screen would stay hidden.
    r->show();
  }
}

QWidget* SourceList::row(std::size_t position, const Citation& c, const Popup& card, const Palette& pal) {
  // The id is captured by value because the card's citations can be cleared while the row still
  // exists.
  auto* row = new Clickable(
      [this, id = c.id] {
        if (open_) open_(id);
      },
      this);
  row->setObjectName(QStringLiteral("cite-%1").arg(position));
  row->hover = pal.hover;
  row->pressed = pal.pressed;
  row->radius = 7;
  // 6 + 16 + 6: the number chip between its margins. With the layout's spacing of 2 a row takes
  // 30, the kSourceRow that popup/sizing.cpp reckons with.
  row->setFixedHeight(28);
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(6, 6, 6, 6);
  rl->setSpacing(6);

  auto* num = new QLabel(QString::number(position), row);
  num->setFixedSize(16, 16);
  num->setAlignment(Qt::AlignCenter);
  num->setFont(font_px(10));
  num->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 4px;")
                         .arg(css(pal.chip_background), css(pal.accent)));
  rl->addWidget(num);

  const bool note = c.note_id.has_value();
  // A note id wins over a url; a source with neither is treated as a page, whose tip speaks of
  // copying the title.
  const bool web = !note && c.url.has_value();
  auto* kind = new QLabel(row);
  kind->setPixmap(glyph(note  ? Glyph::Note
                        : web ? Glyph::Web
                              : Glyph::Page,
                        pal.tertiary_text, 13, devicePixelRatioF()));
  rl->addWidget(kind);

  QLabel* title = new ui::ElidedLabel({}, row);
  title->setFont(font_px(13));
  QPalette title_palette = title->palette();
  title_palette.setColor(QPalette::WindowText, pal.primary_text);
  title->setPalette(title_palette);
  // Ignored keeps a long title from widening the row; the title takes whatever width the other
  // labels leave.
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title->setText(q(c.title));
  rl->addWidget(title, 1);

  const QString label_text = note ? QStringLiteral("笔记") : q(c.domain);
  auto* label = new QLabel(row);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font_px(11));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(css(pal.secondary_text)));
  label->setText(QFontMetrics(label->font()).elidedText(label_text, Qt::ElideRight, 130));
  label->setMaximumWidth(130);
  rl->addWidget(label);

  if (note) {
    row->setToolTip(QStringLiteral("在卡片里查看这篇笔记"));
  } else if (web) {
    row->setToolTip(plain_tip(QStringLiteral("在浏览器中打开\n%1").arg(q(*c.url))));
  } else {
    row->setToolTip(card.copied_citation == c.id ? QStringLiteral("已复制标题") : QStringLiteral("复制标题"));
  }
  // Without this the labels would receive the mouse events meant for the row beneath them.
  for (QLabel* l : {num, kind, title, label}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  return row;
}

}  // namespace qv::popup::gui
