/*
 * Shows an explanation in one of four stacked widgets, of which show_answer makes exactly one
 * visible: a status line, the live blocks, the finished answer, or a plain view for a finished
 * answer with no visible text. While streaming, the text is projected and split into blocks, and
 * show_live compares these with the frames of the previous update. Changed blocks go through
 * build_frame and build_flow, which create the chips and links. Colours are fixed when a frame is
 * built, so a new palette or new citations discard all frames.
 */
#include "popup/gui/detail/explain_body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "core/text.h"
#include "popup/gui/detail/answer_style.h"
#include "popup/gui/detail/answer_view.h"
#include "popup/gui/detail/controls.h"
#include "popup/gui/detail/explain_parts.h"
#include "popup/gui/detail/inline_flow.h"
#include "popup/gui/detail/text_view.h"

namespace qv::popup::gui {
namespace {

namespace et = explain_text;
using detail::chip_source;
using detail::chip_tooltip;
using detail::citations_key;
using detail::FlowElement;
using detail::space_above;
using detail::spacing_class;
using Groups = std::vector<std::vector<FlowElement>>;

// Closing punctuation, also with the one space a unit keeps after it, as in
// ". " after a chip: either way it never starts a line.
bool is_closing(QString unit) {
  static const QString kClosing = QStringLiteral("!),.:;?]’”…！），：；？、。》」』");
  // The parameter is a copy, so it can be cut here. ". " becomes "." and counts as closing, while
  // a lone space becomes empty and does not.
  if (unit.endsWith(u' ')) unit.chop(1);
  if (unit.isEmpty()) return false;
  // Every character has to be closing punctuation: "?!" passes, ".5" does not.
  for (const QChar c : unit) {
    if (!kClosing.contains(c)) return false;
  }
  return true;
}

// Matches a whole unit, so a bracket still attached to a word does not count as opening.
bool is_opening(const QString& unit) {
  static const QStringList kOpening = {"(", "[", "（", "「", "『", "《", "“", "‘"};
  return kOpening.contains(unit);
}

// One entry per citation in run order, with an empty string where the number has no source.
// show_live compares these lists, since the same text can come to open a different source when the
// projection or the citations change. A code block gives an empty list.
std::vector<std::string> chip_sources(const et::Block& block, const Popup& card,
                                      const et::Projected& projected) {
  std::vector<std::string> out;
  if (const auto* t = std::get_if<et::TextBlock>(&block)) {
    for (const et::Run& run : t->runs) {
      if (const auto* c = std::get_if<et::Cite>(&run)) {
        const Citation* source = chip_source(card, projected, c->n);
        out.push_back(source ? source->id : std::string());
      }
    }
  }
  return out;
}

// A frame that draws a 2 px left border, for quotes.
class QuoteFrame : public QWidget {
 public:
  QuoteFrame(QColor border, QWidget* parent) : QWidget(parent), border_(border) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The bar runs beside the quote's text, not through the space above it.
    const int top = layout() ? layout()->contentsMargins().top() : 0;
    p.fillRect(QRect(0, top, 2, height() - top), border_);
  }

 private:
  QColor border_;
};

QLabel* marker_label(const QString& text, int width, const Palette& pal, QWidget* parent) {
  auto* marker = new QLabel(text, parent);
  marker->setTextFormat(Qt::PlainText);
  marker->setFont(font_px(15));
  marker->setFixedSize(width, detail::FlowBlock::kLineHeight);
  // On the baseline of the text beside it.
  marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A top-aligned label puts its baseline one ascent below its contents. The margin adds the
  // difference: with a text baseline at 16 and an ascent of 13, it is 3.
  marker->setContentsMargins(
      0, qRound(detail::text_baseline(marker->font())) - QFontMetrics(marker->font()).ascent(), 0, 0);
  marker->setStyleSheet(QStringLiteral("color: %1;").arg(css(pal.secondary_text)));
  return marker;
}

}  // namespace

TextView* markdown_view(const QString& id, const QString& markdown, const Palette& palette,
                        std::function<void(const QString&)> on_link, QWidget* parent) {
  auto* view = new TextView(id, 15, 22, true, parent);
  view->set_colors(palette.primary_text, palette.accent);
  view->set_code_background(palette.code_background);
  view->set_markdown(markdown);
  // The view is also the context of the connection, so the handler goes away with it. Without a
  // handler, clicks on links are not connected to anything.
  if (on_link) QObject::connect(view, &TextView::link_clicked, view, std::move(on_link));
  return view;
}

// All four views are created once, owned by this widget and hidden, so nothing appears before the
// first show_answer. The actions are given to the finished view and also kept here for the chips
// and links of the live one.
ExplainBody::ExplainBody(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
  setObjectName("explain-body");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  status_ = new TextView(QStringLiteral("explain-status"), 15, 24, false, this);
  final_ = new detail::AnswerView(actions_, this);
  blank_ = new TextView(QStringLiteral("translation"), 15, 22, true, this);
  connect(blank_, &TextView::link_clicked, this, [this](const QString& href) {
    if (actions_.open_link) actions_.open_link(href);
  });
  live_ = new QWidget(this);
  live_->setObjectName("explain-live");
  live_layout_ = new QVBoxLayout(live_);
  live_layout_->setContentsMargins(0, 0, 0, 0);
  live_layout_->setSpacing(0);
  for (QWidget* w : {static_cast<QWidget*>(status_), static_cast<QWidget*>(final_),
                     static_cast<QWidget*>(blank_), live_}) {
    lay->addWidget(w);
    w->hide();
  }
}

void ExplainBody::show_answer(const Popup& card, const std::string& text, bool streaming,
                              const Palette& palette) {
  // Palettes are compared by address, so a palette edited in place is not noticed here. On the
  // first call palette_ is null, which makes the colours get set before anything is shown. The
  // live frames are dropped because their colours were set at build time; the finished view
  // receives the palette with each answer instead.
  if (&palette != palette_) {
    palette_ = &palette;
    status_->set_colors(palette.secondary_text, palette.accent);
    blank_->set_colors(palette.primary_text, palette.accent);
    clear_live();
  }
  const std::string visible = et::visible_answer(card.source, text);
  // Text of nothing but whitespace counts as blank, so the status line stays until there is
  // something to read.
  const bool blank = text::trim(visible).empty();
  status_->setVisible(blank && streaming);
  blank_->setVisible(blank && !streaming);
  final_->setVisible(!blank && !streaming);
  live_->setVisible(!blank && streaming);
  if (blank && streaming) {
    show_status(card);
  } else if (blank) {
    blank_->set_markdown(q(card.projected(visible).plain));
  } else if (!streaming) {
    show_final(card, visible);
  } else {
    show_live(card, card.projected(visible));
  }
  // Frames are kept just while the live view is in use. A later streaming answer then starts from
  // an empty list instead of being compared with an old one.
  if (!(streaming && !blank) && !frames_.empty()) clear_live();
}

void ExplainBody::show_status(const Popup& card) {
  status_->set_plain(card.status.empty() ? QStringLiteral("正在生成…") : q(card.status));
}

void ExplainBody::show_final(const Popup& card, const std::string& visible) {
  final_->show_answer(card, card.projected(visible), *palette_);
}

// Deleting a widget also takes it out of live_layout_, so the layout and frames_ stay in step. The
// citations key is reset with them, as it describes the chips just deleted.
void ExplainBody::clear_live() {
  for (Frame& f : frames_) delete f.widget;
  frames_.clear();
  citations_shown_.clear();
}

void ExplainBody::show_live(const Popup& card, const et::Projected& projected) {
  std::vector<et::Block> blocks = et::layout(projected.display);
  std::string key = citations_key(card);
  // Chip tooltips are made from the citations, but the comparison of frames below looks at source
  // ids alone. A changed key therefore rebuilds everything.
  if (key != citations_shown_) {
    clear_live();
    citations_shown_ = std::move(key);
  }
  // The answer grows at its end: earlier blocks are usually unchanged.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // By now frames_[i - 1] holds the new version of the block before, either replaced or found
    // equal in the previous round. Going through the blocks in order is what makes this spacing
    // class correct.
    Frame next{nullptr, std::move(blocks[i]), i == 0 ? -1 : spacing_class(frames_[i - 1].block), {}};
    next.chips = chip_sources(next.block, card, projected);
    if (i < frames_.size()) {
      Frame& old = frames_[i];
      // These are the inputs that can change a frame at a given index. If a third block grows and
      // a fourth appears, blocks 0 and 1 are kept, block 2 is rebuilt and block 3 is appended.
      if (old.block == next.block && old.before == next.before && old.chips == next.chips) continue;
      next.widget = build_frame(i, next, card, projected);
      live_layout_->replaceWidget(old.widget, next.widget);
      delete old.widget;
      old = std::move(next);
    } else {
      next.widget = build_frame(i, next, card, projected);
      live_layout_->addWidget(next.widget);
      frames_.push_back(std::move(next));
    }
  }
  // More text can also give fewer blocks, for example when two are now read as one. With 5 frames
  // and 3 blocks, frames 4 and 3 are deleted, from the end.
  while (frames_.size() > blocks.size()) {
    delete frames_.back().widget;
    frames_.pop_back();
  }
}

QWidget* ExplainBody::build_frame(std::size_t index, const Frame& frame, const Popup& card,
                                  const et::Projected& projected) {
  const Palette& pal = *palette_;
  // live_layout_ has no spacing of its own, so the gap is the top margin inside each frame. It
  // depends on the block before, which is why a frame is rebuilt when that block's spacing class
  // changes.
  const int top = space_above(frame.block, frame.before);
  if (const auto* code = std::get_if<et::CodeBlock>(&frame.block)) {
    auto* box = new QWidget(live_);
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, top, 0, 0);
    lay->addWidget(markdown_view(QString::fromStdString(fmt::format("explain-code-{}", index)), q(code->text),
                                 pal, actions_.open_link, box));
    return box;
  }
  // Whatever is not a code block is taken to be text; std::get throws if a further kind of block
  // is added without a branch here.
  const auto& block = std::get<et::TextBlock>(frame.block);
  // Built without a parent; adding it to the layout of the box below hands over ownership.
  QWidget* flow = build_flow(index, block, card, projected);
  QWidget* box = block.kind == et::BlockKind::Quote ? new QuoteFrame(pal.divider, live_) : new QWidget(live_);
  auto* lay = new QHBoxLayout(box);
  lay->setSpacing(0);
  lay->setContentsMargins(0, top, 0, 0);
  if (block.kind == et::BlockKind::Bullet || block.kind == et::BlockKind::Numbered) {
    // The indent grows with the nesting level, and level 0 starts at the left edge. The marker has
    // a fixed width and the flow takes the rest, so wrapped lines stay clear of the marker.
    lay->setContentsMargins(static_cast<int>(block.level) * detail::kListIndent, top, 0, 0);
    lay->addWidget(marker_label(detail::list_marker(block), detail::list_column(block), pal, box), 0,
                   Qt::AlignTop);
  } else if (block.kind == et::BlockKind::Quote) {
    lay->setContentsMargins(detail::kQuoteIndent, top, 0, 0);
  }
  lay->addWidget(flow, 1, Qt::AlignTop);
  return box;
}

QWidget* ExplainBody::build_flow(std::size_t index, const et::TextBlock& block, const Popup& card,
                                 const et::Projected& projected) {
  const Palette& pal = *palette_;
  const bool heading = block.kind == et::BlockKind::Heading;
  detail::FlowStyle style;
  style.text = font_px(15);
  style.text.setWeight(heading ? QFont::DemiBold : QFont::Normal);
  style.bold = font_px(15);
  style.bold.setWeight(QFont::DemiBold);
  style.code = font_px(13.5);
  style.code.setWeight(style.text.weight());
  style.color = block.kind == et::BlockKind::Quote ? pal.secondary_text : pal.primary_text;
  style.code_background = pal.code_background;

  // Each group is a stretch that should stay on one line. In "（word）", the opening bracket starts
  // a group, "word" joins it because of after_opening, and the closing bracket joins because of
  // is_closing.
  Groups groups;
  // Counts chips and links together from 1, which keeps object names unique within a block. In
  // block 0, citation 3, a link and citation 3 again give ex-0-cite-3-1, ex-0-link-2 and
  // ex-0-cite-3-3.
  std::size_t k = 0;
  bool after_opening = false;
  for (const et::Run& run : block.runs) {
    if (const auto* t = std::get_if<et::Text>(&run)) {
      const std::vector<std::string> units = et::wrap_units(t->text);
      for (std::size_t u = 0; u < units.size(); ++u) {
        FlowElement e;
        e.text = q(units[u]);
        e.bold = !t->code && (heading || t->bold);
        e.code = t->code;
        // The ends of the code span, where FlowBlock adds padding and margin. Of three units the
        // first and the last are marked; a single unit is both.
        e.code_first = t->code && u == 0;
        e.code_last = t->code && u + 1 == units.size();
        const bool join = after_opening || is_closing(e.text);
        after_opening = is_opening(e.text);
        detail::push(groups, std::move(e), join);
      }
    } else if (const auto* c = std::get_if<et::Cite>(&run)) {
      ++k;
      FlowElement e;
      e.widget = chip(index, c->n, k, card, projected);
      e.margin_left = 2;
      e.rise = 4;
      // A chip asks to join whatever precedes it, so that its number stays with the word it
      // supports.
      detail::push(groups, std::move(e), true);
    } else {
      ++k;
      FlowElement e;
      e.widget = link(index, std::get<et::Link>(run), k);
      detail::push(groups, std::move(e), after_opening);
      after_opening = false;
    }
  }
  auto* flow = new detail::FlowBlock(style, nullptr);
  // The flow becomes the parent of the chips and links here; until then they have none.
  flow->set_groups(std::move(groups));
  return flow;
}

QWidget* ExplainBody::chip(std::size_t index, std::uint64_t n, std::size_t k, const Popup& card,
                           const et::Projected& projected) {
  const Palette& pal = *palette_;
  const Citation* source = chip_source(card, projected, n);
  // Left empty when the number has no source, which makes the chip inert. A source without an open
  // action gets a handler that does nothing, so that chip still shows the hand cursor and the
  // hover colour.
  std::function<void()> on_click;
  if (source && actions_.open_citation) {
    // Copies the id and the action, so that a later click does not depend on the source pointer or
    // on this body.
    on_click = [open = actions_.open_citation, id = source->id] { open(id); };
  } else if (source) {
    on_click = [] {};
  }
  auto* chip = new detail::Chip(QString::number(n), std::move(on_click));
  chip->setObjectName(QString::fromStdString(fmt::format("ex-{}-cite-{}-{}", index, n, k)));
  if (source) {
    chip->text = pal.accent;
    chip->background = pal.chip_background;
    chip->hover_background = pal.accent;
    chip->hover_background.setAlphaF(0.24);
    chip->setToolTip(chip_tooltip(*source));
  } else {
    chip->text = pal.secondary_text;
    chip->background = pal.code_background;
    chip->hover_background = pal.code_background;
  }
  return chip;
}

QWidget* ExplainBody::link(std::size_t index, const et::Link& run, std::size_t k) {
  // The action is tested at the click, so a link looks clickable even when no action was given.
  auto* link = new detail::LinkLabel(q(run.label), [open = actions_.open_link, url = q(run.url)] {
    if (open) open(url);
  });
  link->setObjectName(QString::fromStdString(fmt::format("ex-{}-link-{}", index, k)));
  link->color = palette_->accent;
  // The label can differ from the target, so the tip shows the address itself, as plain text.
  link->setToolTip(plain_tip(q(run.url)));
  return link;
}

}  // namespace qv::popup::gui
