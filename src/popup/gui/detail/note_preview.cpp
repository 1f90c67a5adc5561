/*
 * Shows a note in place of the card's content: a fixed header above a scrolled column with the
 * note, a loading row or an error with a retry button. show_peek refreshes the header on each call
 * but rebuilds the column only when the key in shown_ changes. Scrolling is a request, not a
 * single step: scroll_pending_ or restore_y_ records the wanted place, and apply_pending_scroll
 * tries again at each change of the scroll range until the bar reaches it. Call scroll_to_passage
 * after show_peek, since a rebuild clears its request.
 */
#include "popup/gui/detail/note_preview.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "core/gui/labels.h"
#include "core/text.h"
#include "explain_text/explain_text.h"
#include "popup/gui/detail/card_parts.h"
#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/explain_body.h"
#include "popup/gui/detail/text_view.h"

namespace qv::popup::gui {
namespace {

// The marked box: a 2 px accent border on the left, its right corners rounded.
class PassageBox : public QWidget {
 public:
  PassageBox(QColor border, QColor fill, QWidget* parent) : QWidget(parent), border_(border), fill_(fill) {}

 protected:
  // Only the right corners are curved, by 8 px; the left edge stays straight so that the 2 px
  // accent bar fills it from top to bottom.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r(rect());
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - 8, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + 8);
    path.lineTo(r.right(), r.bottom() - 8);
    path.quadTo(r.right(), r.bottom(), r.right() - 8, r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.fillPath(path, fill_);
    p.fillRect(QRectF(0, 0, 2, height()), border_);
  }

 private:
  QColor border_;
  QColor fill_;
};

TextView* small_text(const QString& id, const QString& text, double px, double line, const QColor& color,
                     QWidget* parent) {
  auto* view = new TextView(id, px, line, false, parent);
  view->set_colors(color, color);
  view->set_plain(text);
  return view;
}

}  // namespace

// on_link is used only when found is true; the other branch shows the passage through set_plain,
// without Markdown.
QWidget* marked_passage(const QString& passage, bool found, const Palette& palette,
                        std::function<void(const QString&)> on_link, QWidget* parent) {
  auto* box = new PassageBox(palette.accent, palette.chip_background, parent);
  box->setObjectName("marked-passage");
  auto* lay = new QVBoxLayout(box);
  // The left margin is the 2 px accent bar plus the same 10 px of padding as on the right.
  lay->setContentsMargins(2 + 10, 8, 10, 8);
  lay->setSpacing(4);
  lay->addWidget(
      small_text(QStringLiteral("passage-label"),
                 found ? QStringLiteral("引用的段落") : QStringLiteral("引用的片段（正文里没有找到原句）"),
                 12, 17, palette.accent, box));
  if (found) {
    lay->addWidget(markdown_view(QStringLiteral("note-hit"), passage, palette, std::move(on_link), box));
  } else {
    auto* text = new TextView(QStringLiteral("note-snippet"), 15, 22, true, box);
    text->set_colors(palette.primary_text, palette.accent);
    text->set_plain(passage);
    lay->addWidget(text);
  }
  return box;
}

NotePreview::NotePreview(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  setObjectName("note-preview");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);

  auto* header = new QWidget(this);
  header->setFixedHeight(32);
  auto* head = new QHBoxLayout(header);
  head->setContentsMargins(8, 2, 8, 2);
  head->setSpacing(6);
  // Both arms of the conditional are void, so an unset callback makes the click do nothing.
  back_ = new Clickable([this] { actions_.back ? actions_.back() : void(); }, header);
  back_->setObjectName("note-back");
  back_->setFixedHeight(24);
  auto* back_lay = new QHBoxLayout(back_);
  back_lay->setContentsMargins(4, 0, 8, 0);
  back_lay->setSpacing(2);
  back_icon_ = new QLabel(back_);
  back_icon_->setObjectName("note-back-icon");
  back_label_ = new QLabel(QStringLiteral("解释"), back_);
  back_label_->setFont(font_px(12));
  for (QLabel* l : {back_icon_, back_label_}) {
    // Icon and label let the pointer through, so the whole button reacts as one.
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    back_lay->addWidget(l);
  }
  head->addWidget(back_);
  title_ = new ui::ElidedLabel({}, header);
  title_->setObjectName("note-title");
  QFont title_font = font_px(13);
  title_font.setWeight(QFont::DemiBold);
  title_->setFont(title_font);
  // Ignored drops the title's own width from the layout: a long title gets what the buttons leave
  // and cannot widen the card.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  head->addWidget(title_, 1);
  // The light palette is only a starting value; show_peek sets the current one on each call.
  copy_ = icon_button("copy-note", QStringLiteral("复制笔记全文"), Glyph::Copy, light_palette());
  copy_->setParent(header);
  connect(copy_, &QAbstractButton::clicked, this, [this] {
    if (actions_.copy) actions_.copy();
  });
  head->addWidget(copy_);
  lay->addWidget(header);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("note-peek");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  lay->addWidget(scroll_, 1);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int y) {
    if (actions_.scrolled) actions_.scrolled(y);
  });
  // A growing column changes the range, which is the moment a place that was out of reach may
  // become reachable.
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { apply_pending_scroll(); });
}

// card.note_peek must hold a value, as it is dereferenced without a test.
void NotePreview::show_peek(const Popup& card, const Palette& palette) {
  const NotePeek& peek = *card.note_peek;
  const bool loaded = std::holds_alternative<PeekLoaded>(peek.state);
  // Colours go through the widget's palette here, not through a style sheet.
  auto color = [](QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
  };
  color(title_, palette.primary_text);
  color(back_label_, palette.accent);
  back_->hover = palette.hover;
  back_->pressed = palette.pressed;
  back_icon_->setPixmap(glyph(Glyph::Back, palette.accent, 14, devicePixelRatioF()));
  title_->setText(q(peek.title));
  title_->setToolTip(plain_tip(q(peek.title)));
  copy_->set_palette(palette);
  copy_->setVisible(loaded);
  copy_->setToolTip(peek.copied ? QStringLiteral("已复制") : QStringLiteral("复制笔记全文"));
  copy_->set_glyph(peek.copied ? Glyph::Check : Glyph::Copy,
                   peek.copied ? palette.success : palette.tertiary_text);

  // The key holds what the column is built from. The \x1f separators keep neighbouring fields
  // apart, so "ab" with "c" differs from "a" with "bc". The palette counts by its address, which
  // works because each theme is one static object; editing a palette in place would not cause a
  // rebuild. Title and copied flag are left out, as only the header shows them.
  std::string key = fmt::format("{}\x1f{}\x1f{}\x1f{}", peek.state.index(), peek.note_id, peek.snippet,
                                static_cast<const void*>(&palette));
  if (const auto* l = std::get_if<PeekLoaded>(&peek.state)) key += l->body;
  if (const auto* f = std::get_if<PeekFailed>(&peek.state)) key += f->message;
  if (key != shown_) {
    shown_ = std::move(key);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }") +
                           scroll_bar_css(palette));
    // Rebuilt (a new theme, a new state): the place is taken up again once laid out.
    const int y = static_cast<int>(card.note_scroll.y);
    // y is read before this call because setWidget puts the bar back to 0 and the scrolled
    // callback may report that.
    build_column(peek, palette);
    // A new column starts at the top, so 0 needs no request.
    restore_y_ = y > 0 ? std::optional<int>(y) : std::nullopt;
    apply_pending_scroll();
  }
}

void NotePreview::build_column(const NotePeek& peek, const Palette& palette) {
  // Cleared first: passage_ points into the old column, which setWidget deletes below, and a range
  // change during the rebuild can already run apply_pending_scroll.
  scroll_pending_ = false;
  passage_ = nullptr;
  column_ = new QWidget;
  auto* lay = new QVBoxLayout(column_);
  lay->setContentsMargins(15, 6, 15, 14);
  lay->setSpacing(10);
  if (std::holds_alternative<PeekLoading>(peek.state)) {
    auto* row = new QWidget(column_);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(6);
    auto* loader = new Loader(row);
    loader->setObjectName("note-loading");
    loader->color = palette.secondary_text;
    rl->addWidget(loader);
    rl->addWidget(small_text(QStringLiteral("note-loading-text"), QStringLiteral("正在打开笔记…"), 12, 17,
                             palette.secondary_text, row),
                  1);
    lay->addWidget(row);
  } else if (const auto* failed = std::get_if<PeekFailed>(&peek.state)) {
    lay->addWidget(
        small_text(QStringLiteral("note-error"), q(failed->message), 13, 19, palette.danger, column_));
    auto* retry = text_button("retry-note", QStringLiteral("重试"), false, palette);
    retry->setParent(column_);
    connect(retry, &QAbstractButton::clicked, this, [this] {
      if (actions_.retry) actions_.retry();
    });
    lay->addWidget(retry, 0, Qt::AlignLeft);
  } else {
    // std::get throws for any other alternative, so a new peek state needs its own branch above.
    build_loaded(std::get<PeekLoaded>(peek.state).body, peek.snippet, palette);
  }
  // The stretch takes spare height, so short content stays at the top.
  lay->addStretch(1);
  // The scroll area takes ownership of the column and deletes the previous one.
  scroll_->setWidget(column_);
  column_->setAutoFillBackground(false);  // setWidget turns it on
}

// Needs the column_ and its QVBoxLayout that build_column has just made. The range is a start and
// an end offset into body: 10 and 25 in a body of 40 bytes give a before part of 10 bytes, a
// passage of 15 and an after part of 15.
void NotePreview::build_loaded(const std::string& body, const std::string& snippet, const Palette& palette) {
  auto* lay = static_cast<QVBoxLayout*>(column_->layout());
  const auto range = explain_text::locate_snippet(body, snippet);
  if (!range) {
    // The box for a snippet that was not found is not stored in passage_, so scroll_to_passage
    // leaves the view where it is. A blank snippet gets no box.
    if (!text::trim(snippet).empty()) {
      lay->addWidget(marked_passage(q(snippet), false, palette, actions_.open_link, column_));
    }
    lay->addWidget(markdown_view(QStringLiteral("note-body"), q(body), palette, actions_.open_link, column_));
    return;
  }
  const std::string_view all(body);
  const std::string_view before = all.substr(0, range->first);
  const std::string_view after = all.substr(range->second);
  // A blank part gets no view, which would otherwise add empty space through the layout's spacing.
  if (!text::trim(before).empty()) {
    lay->addWidget(
        markdown_view(QStringLiteral("note-before"), q(before), palette, actions_.open_link, column_));
  }
  passage_ = marked_passage(q(all.substr(range->first, range->second - range->first)), true, palette,
                            actions_.open_link, column_);
  lay->addWidget(passage_);
  if (!text::trim(after).empty()) {
    lay->addWidget(
        markdown_view(QStringLiteral("note-after"), q(after), palette, actions_.open_link, column_));
  }
}

void NotePreview::scroll_to_passage() {
  scroll_pending_ = passage_ != nullptr;
  // The passage replaces an earlier wish to return to the old place.
  restore_y_.reset();
  // Runs once control is back in the event loop; with this as context, it is dropped if the
  // preview is destroyed first.
  QTimer::singleShot(0, this, [this] { apply_pending_scroll(); });
}

// A pending passage wins over restore_y_. The bar limits setValue to its range: with a target of
// 600 and a maximum of 450 it stops at 450 and the request stays, and when the maximum grows to
// 700 the next try reaches 600 and clears it.
void NotePreview::apply_pending_scroll() {
  const bool to_passage = scroll_pending_ && passage_;
  if (!to_passage && !restore_y_) return;
  // Forces the layout now, so that passage_->y() is current; it is relative to the column and so
  // equals the scroll value.
  column_->layout()->activate();
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int target = to_passage ? passage_->y() : *restore_y_;
  bar->setValue(target);
  // Text views settle their heights after a resize: keep trying until the
  // column is long enough for the place.
  if (bar->value() == target) {
    scroll_pending_ = false;
    restore_y_.reset();
  }
}

}  // namespace qv::popup::gui
