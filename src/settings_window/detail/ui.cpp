/*
 * Builds the widgets and helpers a settings page is put together from, and keeps their colours in
 * step with the light or dark appearance. Labels carry their tone and icon name as dynamic
 * properties, so retint can find them later and paint them again from theme(), which picks a
 * palette afresh on each call. Switch and Dropdown read theme() while painting and need only an
 * update. Colours of frames, inputs and button faces come from style_sheet instead, so a change of
 * appearance needs both a new style sheet and a retint.
 */
#include "settings_window/detail/ui.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QSvgRenderer>

#include <algorithm>

#include <utility>

#include "assets/gui/assets.h"
#include "core/gui/labels.h"
#include "core/gui/style.h"

namespace qv::settings_window::detail {
namespace {

using ui::css;

// QColor built from a QRgb is opaque whatever the top byte says, so the alpha has to be set in a
// step of its own.
QColor rgba(QRgb rgb, int alpha = 0xFF) {
  QColor c(rgb);
  c.setAlpha(alpha);
  return c;
}

// The tone is stored as an int. Its mere presence marks a label as toned: retint leaves labels
// without it alone, and set_tone takes its absence as "never painted".
constexpr char kToneProperty[] = "qv-tone";
constexpr char kIconProperty[] = "qv-icon";

// Icons the asset table does not hold: the shapes inside each icon's <svg>
// element, unchanged from lucide-static 0.469.0 (ISC licence).
constexpr std::pair<std::string_view, std::string_view> kShapes[] = {
    {"chevron-up", R"svg(<path d="m18 15-6-6-6 6" />)svg"},
    {"chevron-down", R"svg(<path d="m6 9 6 6 6-6" />)svg"},
    {"bot",
     R"svg(<path d="M12 8V4H8" /> <rect width="16" height="12" x="4" y="8" rx="2" /> <path d="M2 14h2" /> <path d="M20 14h2" /> <path d="M15 13v2" /> <path d="M9 13v2" />)svg"},
    {"circle-check", R"svg(<circle cx="12" cy="12" r="10" /> <path d="m9 12 2 2 4-4" />)svg"},
    {"circle-x", R"svg(<circle cx="12" cy="12" r="10" /> <path d="m15 9-6 6" /> <path d="m9 9 6 6" />)svg"},
    {"eye",
     R"svg(<path d="M2.062 12.348a1 1 0 0 1 0-.696 10.75 10.75 0 0 1 19.876 0 1 1 0 0 1 0 .696 10.75 10.75 0 0 1-19.876 0" /> <circle cx="12" cy="12" r="3" />)svg"},
    {"eye-off",
     R"svg(<path d="M10.733 5.076a10.744 10.744 0 0 1 11.205 6.575 1 1 0 0 1 0 .696 10.747 10.747 0 0 1-1.444 2.49" /> <path d="M14.084 14.158a3 3 0 0 1-4.242-4.242" /> <path d="M17.479 17.499a10.75 10.75 0 0 1-15.417-5.151 1 1 0 0 1 0-.696 10.75 10.75 0 0 1 4.446-5.143" /> <path d="m2 2 20 20" />)svg"},
    {"redo-2",
     R"svg(<path d="m15 14 5-5-5-5" /> <path d="M20 9H9.5A5.5 5.5 0 0 0 4 14.5A5.5 5.5 0 0 0 9.5 20H13" />)svg"},
};

// Looks in the asset table first and in kShapes second, so an asset wins over a shape of the same
// name. An unknown name gives an empty array, which icon() turns into a transparent pixmap. The
// wrapper written here strokes with currentColor because icon() replaces that word with the real
// colour.
QByteArray svg_of(std::string_view name) {
  static assets::Assets source;
  const std::string path = "icons/lucide/" + std::string(name) + ".svg";
  // Two checks before the double dereference: the outer one for the result of the load, the inner
  // one for the bytes within it.
  if (auto bytes = source.load(path); bytes && *bytes) return **bytes;
  for (const auto& [n, shapes] : kShapes) {
    if (n != name) continue;
    return QByteArrayLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
               "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
               "stroke-linejoin=\"round\">") +
           QByteArray(shapes.data(), static_cast<qsizetype>(shapes.size())) + QByteArrayLiteral("</svg>");
  }
  return {};
}

QColor tone_color(Tone tone) {
  const Palette& p = theme();
  switch (tone) {
    case Tone::Muted:
      return p.secondary_text;
    case Tone::Success:
      return p.success;
    case Tone::Danger:
      return p.danger;
    case Tone::Normal:
      break;
  }
  // Reached by Normal and by a stored number outside the enum, since paint_tone casts whatever int
  // the property holds.
  return p.primary_text;
}

double px_of(Size size) {
  switch (size) {
    case Size::Base:
      return 14;
    case Size::Small:
      return 13;
    case Size::ExtraSmall:
      return 12;
  }
  return 13;
}

// Paints from the stored properties alone, so it can run again at any time. A label with an icon
// name gets a new pixmap; any other label gets its text colour through the palette.
void paint_tone(QLabel* label) {
  const auto tone = static_cast<Tone>(label->property(kToneProperty).toInt());
  const QVariant icon_name = label->property(kIconProperty);
  if (icon_name.isValid()) {
    const QByteArray name = icon_name.toByteArray();
    // The label's width serves as the icon size, which works because icon_label fixes it as a
    // square. The icon is drawn at twice the screen's ratio: a 16 px label on a screen of ratio 1
    // gets a 32 by 32 pixmap marked as ratio 2.
    label->setPixmap(icon({name.constData(), static_cast<std::size_t>(name.size())}, tone_color(tone),
                          label->width(), label->devicePixelRatioF() * 2));
    return;
  }
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, tone_color(tone));
  label->setPalette(pal);
}

QLabel* styled(QLabel* label, Tone tone, Size size) {
  label->setTextFormat(Qt::PlainText);
  label->setFont(font_px(px_of(size)));
  set_tone(label, tone);
  return label;
}

}  // namespace

// Lightness runs from 0 to 255, so 128 splits it in the middle; a window colour of 0x1F1F21 has
// lightness 32 and counts as dark. The application's palette is read, not the settings window's
// own, which apply_theme overwrites with theme colours.
bool app_is_dark() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

// The initialisers are positional and must follow the field order of Palette; the second number of
// an entry is its alpha. Both palettes are built once and live until the program ends, but a kept
// reference does not follow a change of appearance, so call this again for each painting.
const Palette& theme() {
  static const Palette light{
      rgba(0xFFFFFF), rgba(0x000000, 0x1A), rgba(0x000000, 0x0D), rgba(0x000000, 0x17), rgba(0x1D1D1F),
      rgba(0x86868B), rgba(0xB0B0B5),       rgba(0x007AFF),       rgba(0x2B8CFF),       rgba(0x28A745),
      rgba(0xD70015), rgba(0x007AFF, 0x22), rgba(0x000000, 0x33)};
  static const Palette dark{
      rgba(0x1F1F21), rgba(0xFFFFFF, 0x1A), rgba(0xFFFFFF, 0x14), rgba(0xFFFFFF, 0x24), rgba(0xF5F5F7),
      rgba(0x98989D), rgba(0x6E6E73),       rgba(0x0A84FF),       rgba(0x409CFF),       rgba(0x30D158),
      rgba(0xFF6961), rgba(0x0A84FF, 0x40), rgba(0xFFFFFF, 0x3D)};
  return app_is_dark() ? dark : light;
}

QFont font_px(double px, bool bold) {
  QFont f = QApplication::font();
  // The cast drops any fraction: 13.7 becomes 13.
  f.setPixelSize(static_cast<int>(px));
  f.setBold(bold);
  return f;
}

// The new label has no parent; it gets one when it is added to a layout that belongs to a widget.
QLabel* text(const QString& s, Tone tone, Size size, bool wrap) {
  return styled(wrap ? new ui::WrapLabel(s) : new QLabel(s), tone, size);
}

QLabel* elided(const QString& s, Tone tone, Size size) { return styled(new ui::ElidedLabel(s), tone, size); }

void set_tone(QLabel* label, Tone tone) {
  const QVariant old = label->property(kToneProperty);
  // The isValid test matters for Normal: a missing property also reads as 0, the number of Normal,
  // so without it a new Normal label would never be painted.
  if (old.isValid() && old.toInt() == static_cast<int>(tone)) return;
  label->setProperty(kToneProperty, static_cast<int>(tone));
  paint_tone(label);
}

// Covers everything below root at any depth, but not root itself. Labels and buttons hold pixmaps
// or palettes made from the old colours and have to be painted anew; the final update is for
// widgets that ask theme() during their paintEvent.
void retint(QWidget* root) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->property(kToneProperty).isValid()) paint_tone(label);
  }
  for (Button* b : root->findChildren<Button*>()) b->retint();
  for (QWidget* w : root->findChildren<QWidget*>()) w->update();
}

// The colour goes in by text replacement before the SVG is parsed. HexRgb leaves the alpha out, so
// the painter's opacity supplies it; otherwise translucent colours would come out solid. At 14 px
// and ratio 2 the pixmap is 28 by 28 device pixels.
QPixmap icon(std::string_view name, const QColor& color, int px, qreal dpr) {
  QByteArray svg = svg_of(name);
  svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  QPixmap pm(QSize(px, px) * dpr);
  pm.fill(Qt::transparent);
  QPainter painter(&pm);
  painter.setOpacity(color.alphaF());
  QSvgRenderer(svg).render(&painter);
  painter.end();
  // Set only after drawing. With the ratio set earlier the painter would scale its coordinates by
  // it, and the icon, already fitted to the full pixel size, would be drawn too large.
  pm.setDevicePixelRatio(dpr);
  return pm;
}

// The order counts: set_tone paints at once through paint_tone, which needs both the fixed width
// and the icon name in place. The name is copied into the property, so the caller's text need not
// outlive the call.
QLabel* icon_label(std::string_view name, Tone tone, int px) {
  auto* label = new QLabel;
  label->setFixedSize(px, px);
  label->setProperty(kIconProperty, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
  set_tone(label, tone);
  return label;
}

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void Switch::show_value(bool on) {
  if (isChecked() == on) return;
  // setChecked emits toggled, which would make a value merely shown look like a change to anyone
  // connected to it.
  const QSignalBlocker block(this);
  setChecked(on);
}

// The half-pixel inset keeps the antialiased edge inside the widget. At 36 by 20 the track is 35
// by 19 with a corner radius of 9.5, and the knob is 15 wide with a gap of 2 around it: its left
// edge is at 2.5 when off and at 0.5 + 35 - 2 - 15 = 18.5 when on.
void Switch::paintEvent(QPaintEvent*) {
  const Palette& p = theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor track = isChecked() ? p.accent : p.switch_off;
  // Halves whatever alpha the track colour already has, so the translucent off colour fades as
  // well as the opaque accent. The knob stays fully white.
  if (!isEnabled()) track.setAlphaF(track.alphaF() * 0.5);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setBrush(track);
  painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  const qreal d = r.height() - 4;
  const qreal x = isChecked() ? r.right() - 2 - d : r.left() + 2;
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, r.top() + 2, d, d));
}

GrowingTextEdit::GrowingTextEdit(int min_rows, int max_rows, QWidget* parent)
    : QPlainTextEdit(parent), min_rows_(min_rows), max_rows_(max_rows) {
  // A Fixed vertical policy makes the layout take the height from sizeHint as it is. That is why
  // each text change calls updateGeometry: it makes the layout ask for the hint again.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { updateGeometry(); });
}

void GrowingTextEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // Only the width decides where lines wrap. Answering height changes too would request a new
  // layout for the very resize that the previous hint brought about.
  if (event->size().width() != event->oldSize().width()) updateGeometry();
}

// Measures the whole text at the current wrap width, limits the result to the row range and then
// adds margins and frame. min_rows_ must not exceed max_rows_, as std::clamp requires. With rows
// 20 high and a range of 6 to 16, a text needing 60 gets 120 and one needing 400 gets 320, before
// the margins.
QSize GrowingTextEdit::sizeHint() const {
  // The plain-text layout wraps lazily, so the wrapped lines are measured here.
  const int margin = static_cast<int>(document()->documentMargin());
  // The floor of 100 keeps a viewport that has no real width yet from wrapping the text into a
  // very tall column.
  const int width = std::max(viewport()->width() - 2 * margin, 100);
  // Rows as high as a line of Chinese, whose fallback font is taller than the Latin one.
  const int row = ui::wrapped_height(QStringLiteral("中"), font(), width);
  // The added space puts a character on the last line even when the text is empty or ends in a
  // line break, so the line with the cursor is counted.
  const int needed = ui::wrapped_height(toPlainText() + " ", font(), width);
  const QMargins m = contentsMargins();
  const int height =
      std::clamp(needed, min_rows_ * row, max_rows_ * row) + 2 * margin + m.top() + m.bottom() + 4;
  return {QPlainTextEdit::sizeHint().width(), height};
}

// The label is what the list shows and the value is stored as the item's data, where show_value
// and value_at look it up. option_count_ remembers where the regular options end.
Dropdown::Dropdown(const QString& id, const Options& options, QWidget* parent)
    : QComboBox(parent), option_count_(static_cast<int>(options.size())) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  for (const auto& [value, label] : options) addItem(label, value);
}

// The base class paints first and the arrow goes on top. It is 12 px wide and ends 8 px from the
// right edge, inside the 20 px the style sheet keeps free: at 110 by 28 it starts at x 90, y 8.
void Dropdown::paintEvent(QPaintEvent* event) {
  QComboBox::paintEvent(event);
  QPainter painter(this);
  const QColor color = isEnabled() ? theme().secondary_text : theme().tertiary_text;
  painter.drawPixmap(QPointF(width() - 8 - 12, (height() - 12) / 2.0), icon("chevron-down", color, 12));
}

// An entry made for an unknown value stays until the next unknown value takes its place, so this
// method keeps at most one past option_count_. With three options the first unknown value lands at
// index 3; a second one removes that entry and takes index 3 itself.
void Dropdown::show_value(const QString& value) {
  int index = findData(value);
  if (index < 0) {
    // A value no option holds (a hand-edited file) gets an entry of its own.
    while (count() > option_count_) removeItem(count() - 1);
    addItem(value, value);
    index = count() - 1;
  }
  if (currentIndex() == index) return;
  const QSignalBlocker block(this);
  setCurrentIndex(index);
}

Button::Button(const QString& id, const QString& label, bool primary, QWidget* parent)
    : QPushButton(label, parent) {
  setObjectName(id);
  setFont(font_px(13));
  setCursor(Qt::PointingHandCursor);
  setIconSize({14, 14});
  // Starting from the opposite value gets the call below past its early return, so the kind
  // property is set for outlined buttons too.
  primary_ = !primary;
  set_primary(primary);
}

void Button::set_primary(bool primary) {
  if (primary_ == primary) return;
  primary_ = primary;
  setProperty("kind", primary ? "primary" : "outlined");
  // A style sheet selector on a property, such as [kind="primary"], is matched when the widget is
  // polished. Without this pair the button would keep its former look after the property changed.
  style()->unpolish(this);
  style()->polish(this);
}

void Button::set_loading(bool loading, bool enabled_otherwise) {
  const bool enabled = !loading && enabled_otherwise;
  // Done before the loading check, so a call that changes only enabled_otherwise still takes
  // effect.
  if (isEnabled() != enabled) setEnabled(enabled);
  if (loading_ == loading) return;
  loading_ = loading;
  paint_icon();
}

void Button::set_label(const QString& label) {
  if (text() != label) setText(label);
}

void Button::set_icon_name(std::string_view name) {
  // Only a view is kept, and paint_icon reads it again at every retint. The characters must
  // therefore live as long as the button, as those of a string literal do.
  icon_name_ = name;
  paint_icon();
}

void Button::retint() { paint_icon(); }

// Loading comes before the name, and icon_name_ is left untouched meanwhile, so the named icon
// returns when loading ends. The detail:: prefix is needed because a plain icon would find
// QAbstractButton::icon() here.
void Button::paint_icon() {
  if (loading_) {
    setIcon(QIcon(detail::icon("loader-circle", theme().secondary_text, 14)));
  } else if (!icon_name_.empty()) {
    // White goes on the filled accent background of a primary button, the text colour on an
    // outlined one. The disabled picture is added to the same QIcon, so enabling or disabling
    // needs no repaint of the icon from here.
    QIcon both(detail::icon(icon_name_, primary_ ? QColor(Qt::white) : theme().primary_text, 14));
    both.addPixmap(detail::icon(icon_name_, theme().tertiary_text, 14), QIcon::Disabled);
    setIcon(both);
  } else {
    setIcon(QIcon());
  }
}

Group::Group(const QString& title, const QString& description, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (!title.isEmpty()) {
    auto* t = text(title, Tone::Normal, Size::Base);
    // Replaces the regular font that text() set with a bold one of the same size.
    t->setFont(font_px(14, true));
    column->addWidget(t);
  }
  if (!description.isEmpty()) column->addWidget(text(description, Tone::Muted, Size::ExtraSmall, true));
  auto* box = new QFrame;
  box->setObjectName("qv-group-box");
  items_ = new QVBoxLayout(box);
  items_->setContentsMargins(16, 4, 16, 4);
  items_->setSpacing(0);
  column->addWidget(box);
}

void Group::add(QWidget* item) {
  // A line goes in before each item once the box holds something, so no line ends up last: three
  // items make five layout entries.
  if (items_->count() > 0) items_->addWidget(divider());
  items_->addWidget(item);
}

QWidget* item_row(const QString& label, const QString& description, QWidget* control) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 10, 0, 10);
  h->setSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(text(label, Tone::Normal, Size::Small));
  if (!description.isEmpty()) texts->addWidget(text(description, Tone::Muted, Size::ExtraSmall, true));
  // The texts take all spare width through the stretch of 1, while the control keeps the width it
  // asks for and so sits at the right edge.
  h->addLayout(texts, 1);
  h->addWidget(control, 0, Qt::AlignVCenter);
  return row;
}

// The column always ends in a stretch that pushes the content to the top of a tall window;
// add_group depends on it being the last entry.
Page::Page(const QString& title, QWidget* parent) : QScrollArea(parent), title_(title) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  body->setObjectName("qv-page-body");
  column_ = new QVBoxLayout(body);
  column_->setContentsMargins(24, 20, 24, 24);
  column_->setSpacing(20);
  auto* heading = text(title, Tone::Normal, Size::Base);
  heading->setFont(font_px(20, true));
  column_->addWidget(heading);
  error_ = text({}, Tone::Danger, Size::Small, true);
  error_->setObjectName("page-error");
  error_->setTextFormat(Qt::PlainText);
  // An explicit hide survives the page being shown; without it the empty line would appear with
  // its parent and take up room.
  error_->hide();
  column_->addWidget(error_);
  column_->addStretch(1);
  setWidget(body);
}

void Page::show_error(const QString& message) {
  set_text(error_, message);
  set_shown(error_, !message.isEmpty());
}

Group* Page::add_group(const QString& title, const QString& description) {
  auto* g = new Group(title, description);
  // count() - 1 is the index of the closing stretch, so a group goes in just above it. With
  // heading, error line and stretch the count is 3 and the first group gets index 2, the next one
  // index 3.
  column_->insertWidget(column_->count() - 1, g);
  return g;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setObjectName("qv-line");
  line->setFixedHeight(1);
  return line;
}

void clear_layout(QLayout* layout) {
  // takeAt hands over the layout item, so it is deleted here; deleting it does not delete the
  // widget it refers to, which is left to the event loop.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

void set_text(QLabel* label, const QString& s) {
  if (label->text() != s) label->setText(s);
}

void set_shown(QWidget* w, bool shown) {
  // isVisibleTo asks whether the widget would show if its parent did. isVisible would report false
  // for everything on a page that is not the current one and cause needless calls there.
  if (w->isVisibleTo(w->parentWidget()) != shown) w->setVisible(shown);
}

// The sidebar and group box fills come from app_is_dark() and not from p, so p should be the
// palette of the current appearance, as theme() returns it.
QString style_sheet(const Palette& p) {
  const QString bg = css(p.background);
  const QString sidebar =
      app_is_dark() ? QStringLiteral("rgba(255, 255, 255, 10)") : QStringLiteral("rgba(0, 0, 0, 8)");
  // The first arg call fills %1 to %9 in the order of its arguments, the second fills %10 and %11.
  // Placeholders may repeat, but their numbers have to stay without gaps, since arg goes by the
  // lowest ones still open.
  return QStringLiteral(
             "#quor-settings, #qv-page-body, QScrollArea { background: %1; }"
             "#qv-sidebar { background: %2; border: none; border-right: 1px solid %3; outline: none;"
             " padding: 12px 8px; font-size: 13px; }"
             "#qv-sidebar::item { padding: 7px 10px; border-radius: 6px; color: %4; }"
             "#qv-sidebar::item:hover { background: %5; }"
             "#qv-sidebar::item:selected { background: %6; color: %4; }"
             "#qv-group-box { border: 1px solid %3; border-radius: 10px; background: %7; }"
             "#qv-line { background: %3; border: none; }"
             "QPushButton { font-size: 13px; padding: 4px 12px; border-radius: 6px; border: 1px solid %3;"
             " background: %7; color: %4; min-height: 18px; }"
             "QPushButton:hover { background: %5; }"
             "QPushButton:disabled { color: %8; }"
             "QPushButton[kind=\"primary\"] { background: %9; border-color: %9; color: white; }"
             "QPushButton[kind=\"primary\"]:hover { background: %10; }"
             "QPushButton[kind=\"primary\"]:disabled { background: %11; border-color: %11; }"
             "QComboBox { font-size: 13px; padding: 3px 10px; border: 1px solid %3; border-radius: 6px;"
             " background: %7; color: %4; min-width: 110px; }"
             // The arrow area is drawn by Dropdown itself: no bevel, no base-style arrow.
             "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
             " width: 20px; border: none; background: transparent; }"
             "QComboBox::down-arrow { image: none; width: 0px; height: 0px; border: none; }"
             "QComboBox QAbstractItemView { background: %1; color: %4; selection-background-color: %6;"
             " selection-color: %4; border: 1px solid %3; }"
             "QLineEdit, QPlainTextEdit { font-size: 13px; padding: 5px 8px; border: 1px solid %3;"
             " border-radius: 6px; background: %1; color: %4; selection-background-color: %6; }"
             "QLineEdit:focus, QPlainTextEdit:focus { border-color: %9; }"
             "#qv-tag { border: 1px solid %3; border-radius: 4px; padding: 0px 6px; }"
             "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
             "QScrollBar::handle:vertical { background: %5; border-radius: 3px; min-height: 24px; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"
             "QProgressBar { border: none; border-radius: 3px; background: %5; max-height: 6px; }"
             "QProgressBar::chunk { border-radius: 3px; background: %9; }")
      .arg(bg, sidebar, css(p.border), css(p.primary_text), css(p.hover), css(p.selected),
           app_is_dark() ? QStringLiteral("rgba(255, 255, 255, 6)") : QStringLiteral("#ffffff"),
           css(p.tertiary_text), css(p.accent))
      .arg(css(p.accent_hover), css(p.accent.lighter(140)));
}

}  // namespace qv::settings_window::detail
