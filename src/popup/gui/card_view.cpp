/*
 * Builds the popup card's window and keeps it in step with its state, `card_`. The widgets are
 * mostly created once by build(); afterwards handlers change `card_` and call notify(), and sync()
 * copies the state into the widgets and measures the result. A new size travels from measure()
 * through settle() and a zero timer to deferred_measure(), which resizes the window. When the
 * layout may still lag behind, request_frame() schedules another notify(). Handlers whose change
 * affects the layout also raise `card_.revision`, which measure() uses to tell a fresh height from
 * a stale one.
 */
#include "popup/gui/card_view.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <cmath>

#include "core/gui/labels.h"
#include "core/gui/shape.h"
#include "core/text.h"
#include "platform/linux/gui/desktop_hints.h"
#include "popup/gui/detail/card_parts.h"
#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/explain_body.h"
#include "popup/gui/detail/model_menu.h"
#include "popup/gui/detail/note_preview.h"
#include "popup/gui/detail/settling.h"
#include "popup/gui/detail/source_list.h"
#include "popup/gui/detail/text_view.h"

namespace qv::popup::gui {
namespace {

constexpr int kHeaderHeight = 32;
// 32 for the header plus the 6 and 14 pixels above and below the rows in build_content(); change
// them together.
constexpr double kColumnChrome = 52;  // header and the column's paddings

// Null means the phase has no text to show, while text that is still empty gives a non-null
// pointer. The pointer leads into `phase` and dies with its current alternative.
const std::string* phase_text(const Phase& phase) {
  if (const auto* s = std::get_if<Streaming>(&phase)) return &s->text;
  if (const auto* d = std::get_if<Done>(&phase)) return &d->text;
  return nullptr;
}

}  // namespace

CardView::CardView(Popup card, CardHooks hooks, CardTimings timings, QWidget* parent)
    : QWidget(parent), card_(std::move(card)), hooks_(std::move(hooks)), timings_(timings) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  // Shown without activation, the card is never the active window, where
  // alone Qt would show tooltips.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setWindowTitle(q(card_.title));
  // Must precede sync(), which writes to the widgets created here.
  build();
  sync();
  platform::keep_off_taskbar(*this);
  // Without a compositor the translucent margin cannot blend with the desktop, so paintEvent()
  // leaves out the shadow and resizeEvent() masks the window to the card.
  cut_to_card_ = !platform::compositing();
}

CardView::~CardView() = default;

// Runs `fn` from the event loop, after the current click handler has returned, so a hook that
// destroys the card does not pull a button out from under its own signal. An empty hook is
// ignored.
void CardView::defer(std::function<void()> fn) {
  // Tied to this window: a step for a card whose window is already gone is dropped.
  if (fn) QTimer::singleShot(0, this, std::move(fn));
}

void CardView::build() {
  // Set first because the header and the failure buttons are built from it. apply_palette() comes
  // last, as it touches widgets from all the build steps.
  palette_ = &palette_for(*this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  root->setSpacing(0);
  column_ = new QWidget(this);
  root->addWidget(column_);
  auto* col = new QVBoxLayout(column_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(build_header());
  // Sits at index 1, below the header; sync_preview() later inserts the note preview at that same
  // index.
  col->addWidget(build_content(), 1);
  build_overlays();
  apply_palette();
}

QWidget* CardView::build_header() {
  const Palette& pal = *palette_;
  auto* header = new QWidget(column_);
  header->setFixedHeight(kHeaderHeight);
  auto* head = new QHBoxLayout(header);
  head->setContentsMargins(14, 4, 8, 4);
  head->setSpacing(2);
  title_ = new DragLabel(header);
  title_->setObjectName("drag-title");
  title_->setFont(font_px(12));
  head->addWidget(title_);

  chip_ = build_model_chip(header);
  head->addSpacing(4);
  head->addWidget(chip_);

  handle_ = new DragLabel(header);
  handle_->setObjectName("drag-handle");
  handle_->setFont(font_px(11));
  // The message's length must not widen the header: the handle takes only the space left over, and
  // sync_header() elides the text to fit.
  handle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  handle_->setMinimumWidth(8);
  head->addWidget(handle_, 1);

  // Shares its place with the replace button; sync_header() shows at most one of the two.
  replacing_ = new Loader(header);
  head->addWidget(replacing_);
  replace_ = icon_button("replace", QStringLiteral("替换原文"), Glyph::Replace, pal);
  // Called within the click, unlike the settings and close hooks, which go through defer().
  connect(replace_, &QAbstractButton::clicked, this, [this] {
    if (hooks_.replace) hooks_.replace();
  });
  // No tooltip yet, because it depends on the card's state; the same goes for the pin.
  copy_ = icon_button("copy", QString(), Glyph::Copy, pal);
  connect(copy_, &QAbstractButton::clicked, this, &CardView::copy);
  pin_ = icon_button("pin", QString(), Glyph::Pin, pal);
  connect(pin_, &QAbstractButton::clicked, this, &CardView::toggle_pin);
  settings_ = icon_button("settings", QStringLiteral("设置"), Glyph::Settings, pal);
  connect(settings_, &QAbstractButton::clicked, this, [this] { defer(hooks_.open_settings); });
  close_ = icon_button("close", QStringLiteral("关闭"), Glyph::Close, pal);
  connect(close_, &QAbstractButton::clicked, this, [this] { defer(hooks_.close); });
  for (QWidget* button : {replace_, copy_, pin_, settings_, close_}) head->addWidget(button);
  return header;
}

// The model chip: the run's model, a click opens the model menu.
QWidget* CardView::build_model_chip(QWidget* parent) {
  // Opening or closing the menu can change the card's height, hence the new revision.
  auto* chip = new Clickable(
      [this] {
        card_.menu_open = !card_.menu_open;
        ++card_.revision;
        notify();
      },
      parent);
  chip->setObjectName("model-chip");
  chip->setToolTip(QStringLiteral("换个模型重新解释"));
  chip->setFixedHeight(22);
  auto* chip_lay = new QHBoxLayout(chip);
  chip_lay->setContentsMargins(8, 0, 6, 0);
  chip_lay->setSpacing(3);
  chip_label_ = new ui::ElidedLabel({}, chip);
  chip_label_->setFont(font_px(11));
  // Lets clicks on the label, and on the chevron below, reach the chip.
  chip_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  chip_lay->addWidget(chip_label_);
  auto* chevron = new QLabel(chip);
  // sync_header() finds the chevron by this name and uses the result unchecked, so rename both
  // together.
  chevron->setObjectName("chip-glyph");
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  chip_lay->addWidget(chevron);
  return chip;
}

// Adds the rows in their order on screen, including those that exclude each other; the sync
// functions decide which are visible.
QScrollArea* CardView::build_content() {
  content_ = new QScrollArea(column_);
  content_->setObjectName("content");
  content_->setFrameShape(QFrame::NoFrame);
  content_->setWidgetResizable(true);
  content_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Keeps the viewport clear, so the background drawn by paintEvent() shows through.
  content_->viewport()->setAutoFillBackground(false);
  inner_ = new QWidget(content_);
  inner_layout_ = new QVBoxLayout(inner_);
  inner_layout_->setContentsMargins(15, 6, 15, 14);
  inner_layout_->setSpacing(0);

  build_lead();
  waiting_ = new TextView(QString(), 15, 22, false, inner_);
  waiting_->setObjectName("waiting");
  inner_layout_->addWidget(waiting_);
  translation_ = new TextView("translation", 15, 22, true, inner_);
  connect(translation_, &TextView::link_clicked, this, &CardView::open_link);
  inner_layout_->addWidget(translation_);
  explain_body_ = new ExplainBody({[this](const std::string& id) { open_citation(id); },
                                   [this](const QString& href) { open_link(href); }},
                                  inner_);
  explain_body_->hide();
  inner_layout_->addWidget(explain_body_);
  inner_layout_->addWidget(build_failure());

  sources_ = new SourceList([this](const std::string& id) { open_citation(id); }, inner_);
  inner_layout_->addItem(new OutsetItem(sources_, SourceList::kRowOutset));
  // Takes up spare height, so short content stays at the top.
  inner_layout_->addStretch(1);

  content_->setWidget(inner_);
  inner_->setAutoFillBackground(false);  // setWidget turns it on
  // Text views settle their heights after a resize: measure again then.
  inner_->installEventFilter(this);
  // Keeps the position in the card, from where sync_content() restores it.
  connect(content_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    card_.body_scroll.y = v;
    sync_fade();
  });
  // Growing text changes the range without moving the value, and the fade depends on both.
  connect(content_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { sync_fade(); });
  return content_;
}

// The rows above the body: the source block, its divider, the status and the notices.
void CardView::build_lead() {
  source_ = new SourceBlock(
      [this] {
        card_.source_expanded = !card_.source_expanded;
        // Collapsing the source again must fit it afresh.
        card_.source_cache.reset();
        ++card_.revision;
        notify();
      },
      inner_);
  inner_layout_->addWidget(source_);
  divider_ = new QWidget(inner_);
  divider_->setObjectName("source-divider");
  // One pixel of line plus the 8-pixel margins above and below it that apply_palette() sets in the
  // style sheet.
  divider_->setFixedHeight(1 + 16);
  inner_layout_->addWidget(divider_);

  status_ = new TextView(QStringLiteral("status"), 12, 17, false, inner_);
  inner_layout_->addWidget(status_);
  notices_ = new QWidget(inner_);
  auto* notices_lay = new QVBoxLayout(notices_);
  notices_lay->setContentsMargins(0, 0, 0, 0);
  notices_lay->setSpacing(4);
  inner_layout_->addWidget(notices_);
}

// The button row must stay the second item of this layout: sync_body() reaches it by index.
QWidget* CardView::build_failure() {
  const Palette& pal = *palette_;
  failure_ = new QWidget(inner_);
  failure_->setObjectName("failure");
  auto* fail_lay = new QVBoxLayout(failure_);
  fail_lay->setContentsMargins(0, 0, 0, 0);
  fail_lay->setSpacing(12);
  failure_text_ = new TextView(QStringLiteral("failure-message"), 13, 19, true, failure_);
  fail_lay->addWidget(failure_text_);
  auto* buttons = new QWidget(failure_);
  buttons->setObjectName("failure-buttons");
  auto* buttons_lay = new QHBoxLayout(buttons);
  buttons_lay->setContentsMargins(0, 0, 0, 0);
  buttons_lay->setSpacing(8);
  retry_ = text_button("retry-explain", QStringLiteral("重试"), true, pal);
  connect(retry_, &QAbstractButton::clicked, this, [this] { defer(hooks_.retry_explain); });
  open_settings_ = text_button("open-app-settings", QStringLiteral("打开设置"), false, pal);
  connect(open_settings_, &QAbstractButton::clicked, this, [this] { defer(hooks_.open_settings); });
  buttons_lay->addWidget(retry_);
  buttons_lay->addWidget(open_settings_);
  buttons_lay->addStretch(1);
  fail_lay->addWidget(buttons);
  return failure_;
}

// The layers over the card: the bottom fade, the resize grip and the model menu.
void CardView::build_overlays() {
  // These are children of the window and belong to no layout, so resizeEvent(), sync_fade() and
  // sync_menu() have to place them.
  fade_ = new Fade(this);
  grip_ = new ResizeGrip(this);
  ModelMenu::Actions menu;
  menu.dismiss = [this] { close_menu(); };
  // Closes the menu first, then reruns from the event loop. The hook and the id are captured by
  // value, so the deferred step does not depend on the menu's rows.
  menu.choose = [this](const std::string& id) {
    close_menu();
    if (hooks_.rerun_with) defer([hook = hooks_.rerun_with, id] { hook(id); });
  };
  menu.open_settings = [this] {
    card_.menu_open = false;
    ++card_.revision;
    // The menu holds the link; rebuild it only after the click has returned.
    QTimer::singleShot(0, this, [this] { notify(); });
    defer(hooks_.open_settings);
  };
  // Only remembers the position; a scroll needs no sync.
  menu.scrolled = [this](int y) { card_.menu_scroll.y = y; };
  menu_ = new ModelMenu(this, std::move(menu));
  menu_->hide();
}

// Sets the colours that depend on the theme alone. Those that also depend on state, such as the
// copy, pin and chip colours, are left to sync_header(), which runs right after this in sync().
void CardView::apply_palette() {
  const Palette& pal = *palette_;
  auto color = [](QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
  };
  color(title_, pal.title_text);
  color(handle_, pal.danger);
  for (auto* b : {replace_, copy_, pin_, settings_, close_}) b->set_palette(pal);
  replace_->set_glyph(Glyph::Replace, pal.tertiary_text);
  settings_->set_glyph(Glyph::Settings, pal.tertiary_text);
  close_->set_glyph(Glyph::Close, pal.tertiary_text);
  replacing_->color = pal.tertiary_text;
  // Holds because build_model_chip() creates the chip as a Clickable.
  auto* chip = static_cast<Clickable*>(chip_);
  chip->hover = pal.hover;
  chip->pressed = pal.pressed;
  // The secondary text colour at alpha 0x66, which is 102 of 255 or 40 percent.
  source_->bar =
      QColor(pal.secondary_text.red(), pal.secondary_text.green(), pal.secondary_text.blue(), 0x66);
  source_->text->set_colors(pal.secondary_text, pal.accent);
  divider_->setStyleSheet(QStringLiteral("#source-divider { border: none; border-top: 1px solid %1; "
                                         "margin-top: 8px; margin-bottom: 8px; }")
                              .arg(css(pal.divider)));
  divider_->setAttribute(Qt::WA_StyledBackground);
  status_->set_colors(pal.secondary_text, pal.accent);
  waiting_->set_colors(pal.secondary_text, pal.accent);
  translation_->set_colors(pal.primary_text, pal.accent);
  failure_text_->set_colors(pal.danger, pal.accent);
  retry_->set_palette(pal);
  open_settings_->set_palette(pal);
  // Recolours only the rows that exist; sync_content() colours new ones as it adds them.
  for (auto* v : notice_views_) v->set_colors(pal.secondary_text, pal.accent);
  fade_->background = pal.background;
  grip_->idle = pal.secondary_text;
  grip_->hot = pal.secondary_text.darker(160);  // darker under the pointer, in both themes
  const QString bar = scroll_bar_css(pal);
  content_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }") + bar);
  menu_->set_palette(pal);
  sources_->forget_rows();
  update();
}

QRect CardView::card_rect() const { return rect().adjusted(kMargin, kMargin, -kMargin, -kMargin); }

// Lays out `text` without showing it and returns its widest natural width and its line count. Hard
// breaks are split off first, so "ab\n\ncd" without wrapping gives 3 lines. `wrap_width` matters
// only when `wrap` is set.
Shaped CardView::shape(std::string_view text, bool wrap, double px, double wrap_width) const {
  if (text.empty()) return {};
  const QFont font = font_px(px);
  QTextOption option;
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  Shaped out;
  const QStringList hard = q(text).split(QLatin1Char('\n'));
  for (const QString& line : hard) {
    QTextLayout layout(line, font);
    layout.setTextOption(option);
    layout.beginLayout();
    std::uint64_t n = 0;
    while (true) {
      QTextLine l = layout.createLine();
      if (!l.isValid()) break;
      // Without wrapping a line is as wide as it wants to be.
      l.setLineWidth(wrap ? wrap_width : 1e6);
      out.width = std::max(out.width, l.naturalTextWidth());
      ++n;
    }
    layout.endLayout();
    // An empty line still takes up a row.
    out.lines += std::max<std::uint64_t>(n, 1);
  }
  return out;
}

// Returns the whole source when expanded, otherwise the longest form that fits on two lines at 12
// pixels. The result is cached because each sync asks for it.
QString CardView::fitted_source() {
  const std::string s = card_.source_text();
  if (card_.source_expanded || s.empty()) return q(s);
  double w = card_.measured_size.width;
  const auto shaper = [this](std::string_view t, bool wrap, double px, double ww) {
    return shape(t, wrap, px, ww);
  };
  // Nothing measured yet: take the estimated width. The negated test also catches NaN.
  if (!(w > 0)) w = content_size(card_, shaper).width;
  // The 30 covers the two 15-pixel side margins from build_content(). A 400-pixel card leaves 360
  // for the text.
  w -= 30 + 10;
  if (!(w > 0)) return q(s);
  // The cache is keyed by the width rounded to whole pixels, so fractions of a pixel do not force
  // a new search.
  const auto r = static_cast<std::uint64_t>(std::llround(w));
  if (card_.source_cache && card_.source_cache->width == r &&
      card_.source_cache->source_len == card_.source.size()) {
    return q(card_.source_cache->text);
  }
  std::string line = s;
  if (shape(s, true, 12, w).lines >= 3) {
    // Cuts by code point, so a cut never splits a UTF-8 sequence.
    const std::u32string chars = text::to_u32(s);
    std::size_t lo = 0, hi = chars.size();
    // Binary search for the largest count that stays under three lines. Rounding `mid` up is what
    // ends the loop: with lo = 4 and hi = 5 it tries 5, whereas rounding down would try 4 and
    // could leave lo where it was.
    while (lo < hi) {
      const std::size_t mid = (lo + hi + 1) / 2;
      if (shape(displayed_source(chars, mid), true, 12, w).lines < 3) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    line = displayed_source(chars, lo);
  }
  card_.source_cache = SourceCache{line, r, card_.source.size()};
  return q(line);
}

void CardView::notify() {
  sync();
  update();
}

void CardView::sync() {
  // Changing widgets can raise events that lead back here, such as a palette change. The nested
  // call is dropped, so there must be no early return before the flag is cleared.
  if (syncing_) return;
  syncing_ = true;
  const Palette* pal = &palette_for(*this);
  if (pal != palette_) {
    palette_ = pal;
    apply_palette();
  }
  // The order counts: measure() reads the rows and menu just updated, and the fade depends on the
  // resulting visibility and scroll range.
  sync_header();
  sync_content();
  sync_menu();
  measure();
  sync_fade();
  syncing_ = false;
}

void CardView::sync_header() {
  const Palette& pal = *palette_;
  title_->setText(q(card_.title));

  // Only explanations name their model; a translation shows no chip.
  const bool chip = card_.explanation && card_.model.has_value();
  chip_->setVisible(chip);
  if (chip) {
    auto* c = static_cast<Clickable*>(chip_);
    const QColor fg = card_.menu_open ? pal.primary_text : pal.secondary_text;
    c->base = card_.menu_open ? pal.pressed : QColor(Qt::transparent);
    QPalette p = chip_label_->palette();
    p.setColor(QPalette::WindowText, fg);
    chip_label_->setPalette(p);
    chip_label_->setText(q(card_.model->label));
    chip_->findChild<QLabel*>("chip-glyph")->setPixmap(glyph(Glyph::Chevron, fg, 11, devicePixelRatioF()));
    chip_->update();
  }

  // The drag handle doubles as the place for a failed replacement's message. It is cut to the
  // handle's current width, while the tooltip holds the full text.
  const auto* failed = std::get_if<ReplaceFailed>(&card_.replace_state);
  const QString handle_text = failed ? q(failed->message) : QString();
  handle_->setToolTip(plain_tip(handle_text));
  handle_->setText(
      QFontMetrics(handle_->font()).elidedText(handle_text, Qt::ElideRight, std::max(0, handle_->width())));

  // Only a finished translation can replace the original; one still streaming cannot.
  const bool replace =
      !card_.explanation && std::holds_alternative<Done>(card_.phase) && card_.replace_available;
  const bool busy = std::holds_alternative<ReplaceBusy>(card_.replace_state);
  replacing_->setVisible(replace && busy);
  replace_->setVisible(replace && !busy);

  const std::string* text = phase_text(card_.phase);
  // Copying is possible while the text still streams, as soon as there is some.
  copy_->setVisible(text && !text->empty());
  copy_->setToolTip(card_.explanation ? QStringLiteral("复制解释（选中一部分时只复制选中的）")
                                      : QStringLiteral("复制译文（选中一部分时只复制选中的）"));
  copy_->set_glyph(card_.copied ? Glyph::Check : Glyph::Copy, card_.copied ? pal.success : pal.tertiary_text);

  pin_->setToolTip(card_.pinned ? QStringLiteral("已固定：点别处不会关闭，再点取消")
                                : QStringLiteral("固定：点别处时不关闭"));
  pin_->set_glyph(Glyph::Pin, card_.pinned ? pal.accent : pal.tertiary_text);
  pin_->set_base(card_.pinned ? std::optional<QColor>(pal.hover) : std::nullopt);
}

void CardView::sync_preview() {
  const bool peek = card_.note_peek.has_value();
  // The preview is created at the first peek and afterwards only shown or hidden.
  if (peek && !preview_) {
    NotePreview::Actions actions;
    actions.back = [this] {
      card_.note_peek.reset();
      ++card_.revision;
      notify();
    };
    actions.copy = [this] {
      // Looks at the state at the time of the click, since the note may be gone or not loaded.
      const auto* loaded = card_.note_peek ? std::get_if<PeekLoaded>(&card_.note_peek->state) : nullptr;
      if (!loaded) return;
      QGuiApplication::clipboard()->setText(q(loaded->body));
      card_.note_peek->copied = true;
      notify();
    };
    actions.retry = [this] {
      if (!card_.note_peek) return;
      // Moved out before the reset, because open_note() needs the strings of the peek being
      // discarded.
      const NotePeek old = std::move(*card_.note_peek);
      card_.note_peek.reset();
      open_note(old.note_id, old.title, old.snippet);
    };
    actions.open_link = [this](const QString& href) { open_link(href); };
    actions.scrolled = [this](int y) { card_.note_scroll.y = y; };
    preview_ = new NotePreview(std::move(actions), column_);
    // Takes the content's place under the header with the same stretch; only one of the two is
    // visible at a time.
    static_cast<QVBoxLayout*>(column_->layout())->insertWidget(1, preview_, 1);
  }
  if (preview_) {
    preview_->setVisible(peek);
    if (peek) preview_->show_peek(card_, *palette_);
  }
  content_->setVisible(!peek);
}

void CardView::sync_content() {
  sync_preview();
  // The content is hidden behind the preview, so its rows may go stale; leaving the preview calls
  // notify(), which brings them up to date.
  if (card_.note_peek) return;

  const bool has_source = !card_.source.empty();
  source_->setVisible(has_source);
  divider_->setVisible(has_source);
  if (has_source) source_->text->set_plain(fitted_source());

  const bool text_phase = phase_text(card_.phase) != nullptr;
  // The row appears only beside answer text. While the card waits, sync_body() shows the status in
  // the waiting line instead.
  const bool status = card_.explanation && !card_.status.empty() && text_phase;
  status_->setVisible(status);
  if (status) status_->set_plain(q(card_.status));

  // Notice rows, rebuilt when their count changes.
  while (notice_views_.size() < card_.notices.size()) {
    auto* v = new TextView(QStringLiteral("notice"), 12, 17, false, notices_);
    v->set_colors(palette_->secondary_text, palette_->accent);
    notices_->layout()->addWidget(v);
    notice_views_.push_back(v);
  }
  while (notice_views_.size() > card_.notices.size()) {
    // Deleting the widget also takes it out of its layout.
    delete notice_views_.back();
    notice_views_.pop_back();
  }
  for (std::size_t i = 0; i < card_.notices.size(); ++i) notice_views_[i]->set_plain(q(card_.notices[i]));
  // The notices' box also keeps the gap below the status row.
  notices_->setVisible(status || !card_.notices.empty());
  // With a status but no notices the box is just the 8-pixel gap; with notices it adds 4 pixels
  // below them.
  notices_->setContentsMargins(0, status ? 8 : 0, 0, card_.notices.empty() ? 0 : 4);

  sync_body();
  sync_sources();

  QScrollBar* bar = content_->verticalScrollBar();
  // Comes after the rows are filled. The comparison avoids sending an unchanged value through the
  // bar.
  if (bar->value() != static_cast<int>(card_.body_scroll.y))
    bar->setValue(static_cast<int>(card_.body_scroll.y));
}

// Shows at most one of the waiting line, the translation, the explanation and the failure, chosen
// by phase and by whether the card explains or translates.
void CardView::sync_body() {
  const Palette& pal = *palette_;
  const std::string* text = phase_text(card_.phase);
  const bool waiting = std::holds_alternative<Waiting>(card_.phase);
  const auto* failed = std::get_if<Failed>(&card_.phase);

  waiting_->setVisible(waiting);
  if (waiting) {
    QString line = QStringLiteral("翻译中…");
    if (card_.explanation) line = card_.status.empty() ? QStringLiteral("准备中…") : q(card_.status);
    waiting_->set_plain(line);
  }

  const bool translation = text && !card_.explanation;
  translation_->setVisible(translation);
  if (translation) translation_->set_markdown(q(*text));

  const bool explain = text && card_.explanation;
  explain_body_->setVisible(explain);
  if (explain) explain_body_->show_answer(card_, *text, std::holds_alternative<Streaming>(card_.phase), pal);

  failure_->setVisible(failed != nullptr);
  if (failed) {
    const Failure& f = failed->failure;
    failure_text_->set_plain(q(f.message));
    retry_->setVisible(f.retry);
    open_settings_->setVisible(f.open_settings);
    // Opening the settings becomes the main action only when there is no retry.
    open_settings_->set_primary(!f.retry);
    // Hides the whole button row when neither button applies, so it takes no space.
    failure_->layout()->itemAt(1)->widget()->setVisible(f.retry || f.open_settings);
  }
}

void CardView::sync_sources() {
  // Which ids the answer cites is decided by the answer's projection.
  const std::string* text = phase_text(card_.phase);
  if (card_.explanation && text) {
    card_.cited_ids = card_.projected(card_.visible_answer(*text)).cited;
  } else {
    card_.cited_ids.clear();
  }

  // Must follow the update of `cited_ids`, as the list is handed the card that holds them.
  sources_->show_sources(card_, *palette_);
}

void CardView::sync_menu() {
  menu_->setVisible(card_.menu_open);
  if (!card_.menu_open) {
    // Drops the rows, so the next opening starts from the sections the hook gives then.
    menu_->forget_rows();
    return;
  }
  menu_->show_over(card_rect(), menu_sections(), card_.model ? card_.model->model : std::string(),
                   static_cast<int>(card_.menu_scroll.y));
}

void CardView::close_menu() {
  card_.menu_open = false;
  ++card_.revision;
  notify();
}

bool CardView::eventFilter(QObject* watched, QEvent* event) {
  // Only requests a frame: many layout requests in a row then lead to a single measurement. The
  // event itself goes on as usual.
  if (watched == inner_ && event->type() == QEvent::LayoutRequest) request_frame();
  return QWidget::eventFilter(watched, event);
}

void CardView::sync_fade() {
  const QScrollBar* bar = content_->verticalScrollBar();
  // Needs more than 6 hidden pixels: with a maximum of 300, the fade shows at 290 and is gone at
  // 295.
  const bool show = content_->isVisible() && !card_.menu_open && (bar->maximum() - bar->value()) > 6;
  fade_->setVisible(show);
  if (show) {
    const QRect cr = card_rect();
    // One pixel in from each side and ending one row above the card's last, so the border stays
    // visible.
    fade_->setGeometry(cr.left() + 1, cr.bottom() - 40, cr.width() - 2, 40);
    fade_->raise();
    // The grip has to stay above the fade just raised.
    grip_->raise();
  }
}

// Finds the size the card wants, from the real layout when text is on screen and from shaped text
// otherwise, and passes it to settle().
void CardView::measure() {
  const auto shaper = [this](std::string_view t, bool wrap, double px, double w) {
    return shape(t, wrap, px, w);
  };
  const bool text_phase = phase_text(card_.phase) != nullptr;
  const bool laid_out = text_phase && inner_->isVisible() && inner_->width() > 0;
  double cw = 0;
  double ch = 0;
  if (laid_out) {
    // The card's own layout gives the height. Right after a change it may be
    // one pass behind, so another frame measures again; shaping the whole
    // answer for an estimate would cost more on every update of a long answer.
    cw = card_width(
        card_, [&](std::string_view t, double px) { return shaper(t, false, px, 0).width; }, true);
    ch = laid_out_height();
    // The first pass after a change counts as an estimate. This comparison must come before
    // `measured_revision` is updated below; the next frame then finds equal revisions and takes
    // the height as final.
    height_from_estimate_ = card_.measured_revision != card_.revision;
  } else {
    const Size size = content_size(card_, shaper);
    cw = size.width;
    ch = size.height;
    height_from_estimate_ = true;
  }
  if (text_phase && height_from_estimate_) request_frame();
  card_.measured_revision = card_.revision;
  ch = std::ceil(ch);
  // An open note gets at least 440 pixels, whatever the answer behind it needs.
  if (card_.note_peek) ch = std::max(ch, 440.0);
  // The menu lies over the card and must fit inside it. A menu 300 pixels high asks for at least
  // 346; a taller card keeps its height.
  if (card_.menu_open) ch = std::max(ch, ModelMenu::height(menu_sections()) + 32 + 2 + 12);
  settle(cw, ch);
}

double CardView::laid_out_height() {
  // Applies pending changes first, so the size hint reflects the rows as they are now.
  inner_layout_->activate();
  const QMargins m = inner_layout_->contentsMargins();
  // Swaps the layout's own margins for the full chrome: a hint of 220 less 20 of margins plus 52
  // gives 252.
  return inner_layout_->sizeHint().height() - m.top() - m.bottom() + kColumnChrome;
}

std::vector<MenuSection> CardView::menu_sections() const {
  return hooks_.model_sections ? hooks_.model_sections() : std::vector<MenuSection>{};
}

void CardView::settle(double cw, double ch) {
  const bool text_phase = phase_text(card_.phase) != nullptr;
  const SettleStep step = settle_step(card_, Size{cw, ch}, text_phase && height_from_estimate_);
  // The size is applied from the event loop, so the window is never resized in the middle of
  // sync().
  if (step.hand_on) QTimer::singleShot(0, this, [this, cw, ch] { deferred_measure(cw, ch); });
  if (step.another_frame) request_frame();
}

void CardView::deferred_measure(double cw, double ch) {
  // Compared before `measured_size` is overwritten. Differences of up to a pixel do not count.
  const bool wider = std::fabs(cw - card_.measured_size.width) > 1;
  card_.measured_size = Size{cw, ch};
  const WindowPlace place = window_place(card_, kMargin);
  // A card the user has dragged away keeps its place and only changes size.
  if (!place.origin || (placed_at_ && pos() != *placed_at_)) {
    resize(place.size);
  } else {
    setGeometry(QRect(*place.origin, place.size));
    // Remembers where the card was put, so a later difference from pos() means it has been moved.
    placed_at_ = *place.origin;
  }
  // The source line is fitted to the measured width.
  if (wider && !card_.source.empty()) request_frame();
}

// Merges all requests made within one frame interval into a single notify().
void CardView::request_frame() {
  if (frame_requested_) return;
  frame_requested_ = true;
  QTimer::singleShot(timings_.frame_interval, this, [this] {
    // Cleared before notify(), because measuring may ask for the next frame and that request would
    // otherwise be dropped.
    frame_requested_ = false;
    notify();
  });
}

void CardView::copy() {
  const std::string* text = phase_text(card_.phase);
  if (!text || text->empty()) return;
  std::string copied = *text;
  // An explanation is copied as the plain text of its projection, not as the raw answer.
  if (card_.explanation) copied = card_.projected(card_.visible_answer(*text)).plain;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(q(copied));
  // Part of a text selected: only that part.
  for (TextView* view : findChildren<TextView*>()) {
    // The first visible view with a selection wins and overwrites the full text set above.
    if (view->isVisible() && view->textCursor().hasSelection()) {
      clipboard->setText(view->selected_text());
      break;
    }
  }
  card_.copied = true;
  notify();
}

void CardView::toggle_pin() {
  const bool shown = card_.pinned;
  card_.pinned = !shown;
  notify();
  // Runs after the new pin state is in place.
  defer(hooks_.sync_escape);
}

void CardView::open_link(const QString& href) {
  // The address goes on exactly as written: re-encoding it would open
  // another page for addresses with non-ASCII characters.
  if (!href.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !href.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    return;
  }
  // Other schemes, such as mailto: or file:, never get this far; they are ignored without a
  // message.
  if (hooks_.open_url) hooks_.open_url(href.toStdString());
}

void CardView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Palette& pal = *palette_;
  const QRectF card = QRectF(card_rect());
  // A soft shadow in the margin: widening rings, fading out.
  p.setPen(Qt::NoPen);
  // Goes from the widest ring inwards. The rings overlap, so the shadow deepens towards the card;
  // halfway out a ring has 0.5 * 0.35 = 0.175 of its colour's alpha. Each is shifted down 3
  // pixels, as if lit from above.
  for (int i = kMargin - 2; i >= 1 && !cut_to_card_; --i) {
    QColor c = i <= 4 ? pal.shadow : pal.soft_shadow;
    c.setAlphaF(c.alphaF() * (1.0 - double(i) / kMargin) * 0.35);
    p.setBrush(c);
    p.drawRoundedRect(card.adjusted(-i, -i + 3, i, i + 3), 8 + i, 8 + i);
  }
  p.setBrush(pal.background);
  p.setPen(QPen(pal.border, 1));
  // The half-pixel inset centres the one-pixel pen on whole pixels, which keeps the antialiased
  // border sharp.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void CardView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const QRect cr = card_rect();
  if (cut_to_card_) setMask(ui::rounded_region(cr, 8));
  // QRect::right() is the last column inside, hence the + 1: for a card from 10 with width 300 it
  // is 309, and a 16-pixel grip goes to 294, ending flush with the edge.
  grip_->move(cr.right() + 1 - grip_->width(), cr.bottom() + 1 - grip_->height());
  grip_->raise();
  if (card_.menu_open) menu_->setGeometry(cr);
  sync_fade();
}

void CardView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Takes the position at the first show as the reference, unless deferred_measure() has already
  // placed the card.
  if (!placed_at_) placed_at_ = pos();
}

void CardView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange) {
    // Palettes are compared by address, so only a switch to another one leads to a sync. Events
    // raised by sync() itself or arriving before build() are ignored.
    if (!syncing_ && palette_ && &palette_for(*this) != palette_) notify();
  }
}

}  // namespace qv::popup::gui
