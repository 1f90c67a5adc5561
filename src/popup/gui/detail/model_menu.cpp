/*
 * Covers the card with a backdrop holding a panel, whose scroll area lists titled sections of
 * models and, below them, a footer with a settings link. show_over places the menu on each call
 * but builds the rows only while built_ is false, the state that set_palette and forget_rows
 * restore. set_palette must come before the first show_over, because the rows read palette_, which
 * starts null. Clicks and scrolling leave through the Actions callbacks, each tested first because
 * calling an empty std::function throws.
 */
#include "popup/gui/detail/model_menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

#include "core/gui/labels.h"
#include "popup/gui/detail/card_parts.h"
#include "popup/gui/detail/controls.h"

namespace qv::popup::gui {
namespace {

constexpr int kMenuTop = 30;
constexpr int kMenuMaxHeight = 404;

}  // namespace

ModelMenu::ModelMenu(QWidget* parent, Actions actions) : QWidget(parent), actions_(std::move(actions)) {
  setObjectName("menu-backdrop");
  panel_ = new QWidget(this);
  panel_->setObjectName("model-menu");
  panel_->setAttribute(Qt::WA_StyledBackground);
  scroll_ = new QScrollArea(panel_);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The list takes the panel's width, so long labels are cut instead of widening the list.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  // The bar also reports values set by code, so the restored position in show_over reaches
  // scrolled too when it changes the value.
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (actions_.scrolled) actions_.scrolled(v);
  });
  auto* lay = new QVBoxLayout(panel_);
  // These 4 px above and below are the 8 in height().
  lay->setContentsMargins(0, 4, 0, 4);
  lay->setSpacing(0);
  lay->addWidget(scroll_);
}

// The sum mirrors sizes fixed elsewhere: 24 per section title, 30 per row, 34 for the footer, 8
// for the panel's margins. A change to one of them must be made here too, or the panel no longer
// fits its rows. Two sections with five models give 48 + 8 + 150 + 34 = 240; one section with
// twelve gives 426, which is cut to 404 and scrolls.
double ModelMenu::height(const std::vector<MenuSection>& sections) {
  std::size_t items = 0;
  for (const auto& s : sections) items += s.items.size();
  return std::min(24.0 * static_cast<double>(sections.size()) + 8 + 30.0 * static_cast<double>(items) + 34,
                  double(kMenuMaxHeight));
}

void ModelMenu::set_palette(const Palette& palette) {
  // Only the address is kept, so the palette must outlive the menu, as the statics behind
  // light_palette and dark_palette do.
  palette_ = &palette;
  panel_->setStyleSheet(
      QStringLiteral("#model-menu { background: %1; border: 1px solid %2; border-radius: 8px; }")
          .arg(css(palette.background), css(palette.border)) +
      scroll_bar_css(palette));
  // Rows hold their colours in style sheets and pixmaps, so a new palette shows only after a
  // rebuild.
  built_ = false;
}

// While built_ is set, a call only moves and raises the menu: sections still decide the height,
// but current and scroll_y have no effect.
void ModelMenu::show_over(const QRect& card, const std::vector<MenuSection>& sections,
                          const std::string& current, int scroll_y) {
  setGeometry(card);
  raise();
  panel_->setGeometry(8, kMenuTop, card.width() - 16, static_cast<int>(height(sections)));
  if (built_) return;
  built_ = true;
  QWidget* rows = list(sections, current);
  // setWidget deletes the list it held before, so pointers to old rows end here.
  scroll_->setWidget(rows);
  rows->setAutoFillBackground(false);  // setWidget turns it on; the panel draws the background
  scroll_->verticalScrollBar()->setValue(scroll_y);
}

QWidget* ModelMenu::list(const std::vector<MenuSection>& sections, const std::string& current) {
  const Palette& pal = *palette_;
  auto* list = new QWidget;
  auto* lay = new QVBoxLayout(list);
  lay->setContentsMargins(4, 0, 4, 0);
  lay->setSpacing(0);
  for (const auto& section : sections) {
    // Provider names and model labels come from the sync: cut with "…" to the panel's width.
    auto* title = new ui::ElidedLabel(section.title, list);
    title->setFixedHeight(24);
    title->setFont(font_px(11));
    title->setContentsMargins(8, 0, 8, 0);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(css(pal.secondary_text)));
    lay->addWidget(title);
    for (const auto& item : section.items) lay->addWidget(row(item, current, list));
  }
  lay->addWidget(footer(list));
  lay->addStretch(1);
  return list;
}

QWidget* ModelMenu::row(const MenuItem& item, const std::string& current, QWidget* list) {
  const Palette& pal = *palette_;
  // The click handler captures its own copy, so it does not depend on the lifetime of the item
  // passed in.
  const std::string id = item.id;
  auto* row = new Clickable(
      [this, id] {
        if (actions_.choose) actions_.choose(id);
      },
      list);
  // eventFilter recognises rows by the "menu-" prefix.
  row->setObjectName(QStringLiteral("menu-%1").arg(q(id)));
  row->hover = pal.hover;
  row->pressed = pal.pressed;
  row->setFixedHeight(30);
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(8, 0, 8, 0);
  rl->setSpacing(6);
  auto* check = new QLabel(row);
  // The box keeps its 14 px even without a check mark, so all labels start at the same x.
  check->setFixedSize(14, 14);
  if (id == current) check->setPixmap(glyph(Glyph::Check, pal.accent, 14, devicePixelRatioF()));
  rl->addWidget(check);
  auto* label = new ui::ElidedLabel(item.label, row);
  label->setObjectName(QStringLiteral("menu-label"));
  label->setFont(font_px(13));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(css(pal.primary_text)));
  rl->addWidget(label, 1);
  if (item.tools) {
    auto* badge = new QLabel(QStringLiteral("工具"), row);
    badge->setFont(font_px(10));
    badge->setFixedHeight(16);
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 1px 4px;")
                             .arg(css(pal.accent), css(pal.chip_background)));
    rl->addWidget(badge);
  }
  // The labels let the row take the pointer, so the row shows a cut label's whole text.
  for (QLabel* l : row->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->installEventFilter(this);
  return row;
}

// "只用于这次解释，默认模型在设置里改" with "设置" as a link.
QWidget* ModelMenu::footer(QWidget* list) {
  const Palette& pal = *palette_;
  auto* foot = new QWidget(list);
  foot->setFixedHeight(34);
  auto* fl = new QHBoxLayout(foot);
  fl->setContentsMargins(12, 0, 12, 0);
  fl->setSpacing(0);
  auto* before = new QLabel(QStringLiteral("只用于这次解释，默认模型在"), foot);
  auto* link = new QLabel(QStringLiteral("设置"), foot);
  // The name serves both the hover rule in the style sheet below and the click test in
  // eventFilter.
  link->setObjectName("menu-settings");
  link->setCursor(Qt::PointingHandCursor);
  link->installEventFilter(this);
  auto* after = new QLabel(QStringLiteral("里改"), foot);
  for (QLabel* l : {before, link, after}) {
    l->setFont(font_px(11));
    l->setStyleSheet(QStringLiteral("QLabel { color: %1; } QLabel#menu-settings:hover { color: %2; }")
                         .arg(css(l == link ? pal.accent : pal.secondary_text), css(pal.accent_hover)));
    fl->addWidget(l);
  }
  fl->addStretch(1);
  return foot;
}

void ModelMenu::mousePressEvent(QMouseEvent* e) {
  // Presses stop at the backdrop and do not travel on to the parent widget.
  e->accept();
  // Presses that the panel's children ignore also arrive here, so the position is tested: only
  // those outside the panel dismiss the menu.
  if (e->button() == Qt::LeftButton && !panel_->geometry().contains(e->position().toPoint()) &&
      actions_.dismiss) {
    actions_.dismiss();
  }
}

bool ModelMenu::eventFilter(QObject* watched, QEvent* event) {
  // The settings link shares the prefix but has no "menu-label" child, so its tooltip events fall
  // through to the code below.
  if (event->type() == QEvent::ToolTip && watched->objectName().startsWith(QLatin1String("menu-"))) {
    if (auto* label = watched->findChild<ui::ElidedLabel*>(QStringLiteral("menu-label"))) {
      if (label->shown_text() != label->text()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), ui::plain_tooltip(label->text()),
                           static_cast<QWidget*>(watched));
      } else {
        QToolTip::hideText();
      }
      // Handled in both cases, so Qt's default tooltip handling does not follow.
      return true;
    }
  }
  // The event type is tested before the cast, which is valid only for mouse events.
  if (watched->objectName() == QLatin1String("menu-settings") &&
      event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (actions_.open_settings) actions_.open_settings();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qv::popup::gui
