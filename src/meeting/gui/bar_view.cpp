/*
 * Shows one of two faces in a fixed-size window: the recording view while the host has a recorder,
 * else the toast pill. A 100 ms timer drives sync(), which takes a snapshot with live_of() and
 * writes it into the widgets, so state flows one way from recorder to screen. User actions go the
 * other way, to the host or into the recorder's moments, and most then call sync() at once.
 * Short-lived states such as the armed cancel are kept as time points and compared with clock_ on
 * each pass, so they end without timers of their own.
 */
#include "meeting/gui/bar_view.h"

#include <cmath>
#include <numbers>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <fmt/format.h>

#include "core/gui/labels.h"
#include "core/gui/shape.h"
#include "core/gui/text.h"
#include "meeting/gui/detail/bar_button.h"
#include "meeting/gui/detail/bar_labels.h"
#include "meeting/gui/detail/icons.h"
#include "meeting/gui/detail/level_meter.h"
#include "meeting/gui/detail/painted.h"
#include "meeting/gui/detail/stop_icon.h"
#include "meeting/gui/detail/theme.h"
#include "meeting/gui/detail/toast_pill.h"
#include "meeting/time_text.h"
#include "platform/linux/gui/desktop_hints.h"

namespace qv::meeting::bar {
namespace {

using detail::css;
using detail::set_color;
using detail::text_label;
using namespace std::chrono_literals;

using ui::q;

// The two layouts of the recording view: with moments the header and the note
// row give up some height, so the fixed window keeps one scrolling moment line.
constexpr int kRowHeight = 44;
// In a window 88 px high, two normal rows of 44 fill it; two squeezed rows leave 88 - 2 x 32 = 24
// px, one moment line.
constexpr int kSqueezedRow = 32;
constexpr int kMomentLine = 24;
// Between the status items: 10 px while there is room, down to 2 px before the hint is cut.
constexpr int kStatusGap = 10;
// This part is the layout's fixed spacing; the other 8 px of a gap are a spacer that can shrink.
constexpr int kTightGap = 2;

void set_text(QLabel* l, const QString& t) { ui::set_label_text(*l, t); }

bool is_ready(const recorder::Opening& o) { return std::holds_alternative<recorder::Ready>(o); }

}  // namespace

// The order of the tests is the priority. Silence is checked first and has no end time, while the
// hints about a missing input show only in the first 8 s. At 5,000 ms an active microphone at
// level 0 gives the silence hint; with sound but no system audio it gives the microphone-only
// hint, which is gone at 8,000 ms.
std::optional<std::string> capture_hint(const recorder::Opening& opening, std::uint64_t elapsed_ms,
                                        bool mic_active, float mic_level, bool system_active) {
  if (!is_ready(opening)) return std::nullopt;
  // Exactly zero, not merely quiet: the slightest noise in the reading keeps the hint away.
  if (mic_active && elapsed_ms > 4000 && mic_level == 0.0f) return "麦克风无声";
  if (elapsed_ms >= 8000) return std::nullopt;
  if (!system_active) return "仅麦克风";
  if (!mic_active) return "仅电脑声音";
  return std::nullopt;
}

// An interruption still going on outranks one that is over. With 1,500 ms lost, both texts say 2
// seconds.
std::optional<std::string> loss_hint(bool gone, std::uint64_t lost_ms) {
  if (gone) return fmt::format("声音中断，已丢失 {} 秒", audio::lost_seconds(lost_ms));
  if (lost_ms > 0) return fmt::format("中途丢失 {} 秒", audio::lost_seconds(lost_ms));
  return std::nullopt;
}

// fmax returns the other value when one is NaN, so one bad input doesn't hide the good one; two
// NaNs still give NaN.
float combined_level(float mic, float system) { return std::fmax(mic, system); }

// Scales for display: 0.1 fills 0.35 of the meter, and from about 0.29 on it is full. NaN has to
// be caught first, because fmin would ignore it and return 1, a full meter.
float meter_level(const Live& live) {
  if (live.opening || live.stopping || live.paused || std::isnan(live.level)) return 0.0f;
  return std::fmin(live.level * 3.5f, 1.0f);
}

// Takes the snapshot that one sync() pass works from. It uses up the pending peaks of both inputs,
// so a second caller would take sounds away from the meter.
Live live_of(const recorder::Recorder& r) {
  Live live;
  live.elapsed_ms = r.elapsed_ms();
  live.moments = r.moments();
  const recorder::Opening opening = r.opening();
  const audio::Capture& cap = r.capture();
  // Read once: each reading gives the peak since the one before.
  const float mic_level = cap.mic.take_level(), system_level = cap.system.take_level();
  // Loss comes first, and lost_ms above zero is enough for a hint, so the start-up hints give way
  // to it once capture time was lost.
  live.hint = loss_hint(cap.mic.gone(), cap.mic.lost_ms());
  if (!live.hint)
    live.hint = capture_hint(opening, live.elapsed_ms, cap.mic.active(), mic_level, cap.system.active());
  live.level = combined_level(mic_level, system_level);
  live.opening = std::holds_alternative<recorder::Pending>(opening);
  live.paused = r.paused;
  live.stopping = r.stopping;
  return live;
}

Bar::Bar(ViewHost& host, QSize size, Clock clock, QWidget* parent)
    : QWidget(parent), host_(host), clock_(std::move(clock)), refresh_(new QTimer(this)) {
  setFixedSize(size);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  build_recording();
  root->addWidget(recording_);
  toast_ = new detail::ToastPill(host_, clock_);
  root->addWidget(toast_);
  refresh_->setInterval(100ms);
  connect(refresh_, &QTimer::timeout, this, &Bar::sync);
  refresh_->start();
  // Without compositing the translucent background can't show what is behind it, so sync() cuts
  // the window to its shape with a mask instead. Set before the first sync(), which already needs
  // it.
  cut_ = !platform::compositing();
  sync();
}

// sync() returns at once from here on, so the bar keeps its last picture while it closes.
void Bar::retire() {
  retired_ = true;
  refresh_->stop();
  // Still on screen for a moment, but no click reaches a bar that is closing.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// False for a time never set; the end is exclusive, so at exactly `span` it is over.
bool Bar::within(const std::optional<SteadyTime>& at, std::chrono::milliseconds span) const {
  return at && clock_.now() - *at < span;
}

// Whole seconds are compared: 2,999 ms counts as 2 and is still armed, 3,000 ms is not.
bool Bar::cancel_armed() const {
  return cancel_armed_at_ &&
         std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - *cancel_armed_at_) < 3s;
}

bool Bar::dark() const { return detail::is_dark(*this); }

void Bar::build_recording() {
  auto* panel = new detail::Painted;
  recording_ = panel;
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = build_header();
  column->addWidget(header_);
  moments_ = new QScrollArea;
  moments_->setObjectName(QStringLiteral("moments"));
  moments_->setFrameShape(QFrame::NoFrame);
  // The list doesn't follow the viewport; sync_moments() sets its size by hand.
  moments_->setWidgetResizable(false);
  moments_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  moments_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  moments_->viewport()->setAutoFillBackground(false);
  auto* list = new QWidget;
  list->setAutoFillBackground(false);
  moment_rows_ = new QVBoxLayout(list);
  moment_rows_->setContentsMargins(0, 0, 0, 0);
  moment_rows_->setSpacing(0);
  moments_->setWidget(list);
  moments_->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  column->addWidget(moments_);
  note_row_ = build_note_row();
  column->addWidget(note_row_);
  panel->paint = [this](QPainter& p, const QRect& r) {
    const Colors& c = colors(dark());
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.panel);
    // Half a pixel inward puts the 1 px pen on whole pixels. The 13.5 radius of the pen's centre
    // line gives an outer edge of 14, the radius that cut_to_shape() uses.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 13.5, 13.5);
    p.setPen(QPen(c.divider, 1));
    // A divider goes above each visible part; without moments only the one over the note row is
    // drawn.
    for (QWidget* w : {static_cast<QWidget*>(moments_), note_row_}) {
      if (!w->isVisible()) continue;
      const double y = w->geometry().top() + 0.5;
      p.drawLine(QPointF(1, y), QPointF(r.width() - 1, y));
    }
  };
}

QWidget* Bar::build_header() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(build_status(), 1);
  row->addWidget(build_controls());
  return header;
}

// The left of the header: the pulse or spinner, the elapsed time, the level and the hint.
QWidget* Bar::build_status() {
  status_ = new QWidget;
  status_->installEventFilter(this);
  auto* status = new QHBoxLayout(status_);
  status->setContentsMargins(16, 0, 0, 0);
  status->setSpacing(kTightGap);
  // The rest of each gap gives way first when the header is crowded; it
  // follows an item that may be hidden, so it goes away with it.
  auto gap = [&] {
    auto* g = new QSpacerItem(kStatusGap - kTightGap, 0, QSizePolicy::Preferred, QSizePolicy::Minimum);
    status->addItem(g);
    return g;
  };
  // Dot and spinner share one box of fixed width and just one of them is visible, so the time
  // beside them doesn't shift when they swap.
  dot_box_ = new QWidget;
  dot_box_->setFixedWidth(13);
  auto* dot_layout = new QHBoxLayout(dot_box_);
  dot_layout->setContentsMargins(0, 0, 0, 0);
  dot_ = new detail::Dot(7);
  dot_->setObjectName(QStringLiteral("pulse"));
  dot_->setFixedSize(13, 13);
  spinner_ = new detail::Spinner(13, nullptr, clock_);
  dot_layout->addWidget(dot_);
  dot_layout->addWidget(spinner_);
  status->addWidget(dot_box_);
  gap();
  time_ = text_label(14, 600);
  time_->setObjectName(QStringLiteral("elapsed"));
  time_->setMinimumWidth(46);
  status->addWidget(time_);
  meter_gap_ = gap();
  meter_ = new detail::LevelMeter;
  status->addWidget(meter_);
  hint_gap_ = gap();
  // Whole while the gaps can give way; cut only when even that is not enough.
  hint_ = text_label<ui::ElidedLabel>(11);
  hint_->setObjectName(QStringLiteral("hint"));
  status->addWidget(hint_);
  status->addStretch(1);
  return status_;
}

// The right of the header: flag, pause and cancel, then the stop button.
QWidget* Bar::build_controls() {
  buttons_ = new QWidget;
  auto* buttons = new QHBoxLayout(buttons_);
  buttons->setContentsMargins(0, 0, 9, 0);
  buttons->setSpacing(2);
  auto tool = [&](const char* id, int inset) {
    auto* b = new detail::BarButton(inset);
    b->setObjectName(QString::fromLatin1(id));
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setIconSize(QSize(14, 14));
    // A click on a button must not take the focus from a note being typed.
    b->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(b);
    return b;
  };
  flag_ = tool("flag", 7);
  flag_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(flag_, &QToolButton::clicked, this, &Bar::on_flag);
  pause_ = tool("pause", 7);
  connect(pause_, &QToolButton::clicked, this, [this] {
    host_.toggle_pause();
    sync();
  });
  cancel_ = tool("cancel", 8);
  connect(cancel_, &QToolButton::clicked, this, &Bar::on_cancel);
  buttons->addSpacing(4);
  stop_ = new QPushButton(QStringLiteral("结束"));
  stop_->setObjectName(QStringLiteral("stop"));
  stop_->setCursor(Qt::PointingHandCursor);
  stop_->setFixedHeight(28);
  stop_->setFocusPolicy(Qt::NoFocus);
  stop_->setIcon(detail::stop_icon());
  stop_->setIconSize(detail::stop_icon_size());
  // No sync() here; a later timer pass picks up the stopping state.
  connect(stop_, &QPushButton::clicked, this, [this] { host_.stop(); });
  buttons->addWidget(stop_);
  return buttons_;
}

QWidget* Bar::build_note_row() {
  auto* row_widget = new QWidget;
  auto* row = new QHBoxLayout(row_widget);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(8);
  auto* field = new detail::Painted;
  field_ = field;
  field->setObjectName(QStringLiteral("note"));
  field->setFixedHeight(28);
  field->setCursor(Qt::IBeamCursor);
  // Both the field and the line edit inside it are watched, so a click on the padding or the time
  // also starts a note.
  field->installEventFilter(this);
  field->paint = [this](QPainter& p, const QRect& r) {
    p.setPen(Qt::NoPen);
    p.setBrush(colors(dark()).field);
    p.drawRoundedRect(r, 8, 8);
  };
  auto* inside = new QHBoxLayout(field);
  inside->setContentsMargins(9, 0, 6, 0);
  inside->setSpacing(8);
  note_time_ = text_label(11, 500);
  note_time_->setObjectName(QStringLiteral("note-time"));
  note_time_->setMinimumWidth(40);
  inside->addWidget(note_time_);
  input_ = new QLineEdit;
  input_->setObjectName(QStringLiteral("note-input"));
  input_->setPlaceholderText(QStringLiteral("记下此刻的想法，回车保存"));
  input_->setFrame(false);
  QFont f = input_->font();
  f.setPixelSize(13);
  input_->setFont(f);
  input_->setMinimumWidth(0);
  input_->installEventFilter(this);
  // This also fires for clear() in the code, so on_enter() and the Escape branch run
  // on_text_changed() in the middle of their own work.
  connect(input_, &QLineEdit::textChanged, this, &Bar::on_text_changed);
  connect(input_, &QLineEdit::returnPressed, this, &Bar::on_enter);
  inside->addWidget(input_, 1);
  row->addWidget(field, 1);
  return row_widget;
}

namespace {

// An icon button's look: no frame, `hover` under the pointer, text in `color`.
QString tool_sheet(const Colors& c, int inset, int px, int weight, const QColor& color) {
  // Each single arg() fills the lowest number left, so the order of these calls must match %1 to
  // %3.
  return QStringLiteral(
             "QToolButton { border: none; border-radius: 7px; background: transparent; padding: 0 %1px; "
             "font-size: %2px; font-weight: %3; color: %4; } QToolButton:hover { background: %5; }")
      .arg(inset)
      .arg(px)
      .arg(weight)
      .arg(css(color), css(c.hover));
}

void set_sheet(QWidget* w, const QString& sheet) {
  // Called on each pass, ten times a second; an unchanged sheet is skipped to avoid restyling and
  // a new layout every time.
  if (w->styleSheet() == sheet) return;
  w->setStyleSheet(sheet);
  w->updateGeometry();  // a new font size, a new width
}

// A status gap's share that gives way, present only while the item after it is.
void show_gap(QLayout& layout, QSpacerItem* gap, bool shown) {
  const int width = shown ? kStatusGap - kTightGap : 0;
  if (gap->sizeHint().width() == width) return;
  gap->changeSize(width, 0, QSizePolicy::Preferred, QSizePolicy::Minimum);
  // A spacer's changed size takes effect only once the layout is invalidated.
  layout.invalidate();
}

// A label never narrower than its text (and `floor`).
void keep_whole(QLabel* l, int floor = 0) {
  const int width = std::max(floor, l->sizeHint().width());
  if (l->minimumWidth() != width) l->setMinimumWidth(width);
}

}  // namespace

// Runs only when the theme changes. The flag and cancel buttons are styled in sync_buttons()
// instead, since their colours also depend on state.
void Bar::style_buttons(const Colors& c) {
  set_sheet(pause_, tool_sheet(c, 7, 11, 400, c.text));
  QColor hover_red = c.red;
  hover_red.setAlphaF(0.88);
  stop_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 7px; background: %1; "
                                      "color: white; padding: 0 11px; font-size: 12px; font-weight: 500; }"
                                      "QPushButton:hover { background: %2; }")
                           .arg(css(c.red), css(hover_red)));
  input_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }"
                                       "QLineEdit:disabled { color: %2; }")
                            .arg(css(c.text), css(c.text_dim)));
}

void Bar::sync() {
  if (retired_) return;
  const Colors& c = colors(dark());
  if (styled_dark_ != dark()) {
    styled_dark_ = dark();
    style_buttons(c);
    // Moment rows get their colours when they are built, so the remembered list is emptied to
    // force a rebuild in the new theme. The impossible count below also makes the list scroll to
    // its end again.
    shown_moments_.clear();
    moments_seen_ = ~std::uint64_t{0};
  }
  const recorder::Recorder* rec = host_.recorder();
  recording_->setVisible(rec != nullptr);
  // A recording hides any toast; the host is asked for one only when there is no recorder.
  const std::optional<Toast> toast = rec ? std::nullopt : host_.toast();
  toast_->setVisible(rec == nullptr);
  if (rec) {
    sync_recording(live_of(*rec), c);
  } else {
    toast_->set(toast, c);
  }
  if (cut_) cut_to_shape();
  update();
}

void Bar::cut_to_shape() {
  // Visibility and heights may have changed just before, and the layout would otherwise catch up
  // only later, leaving old geometry to cut by.
  layout()->activate();
  QRegion shape;
  // Relative to the bar, so it is also right in the constructor, before the bar itself is on
  // screen.
  if (recording_->isVisibleTo(this)) {
    shape = ui::rounded_region(recording_->geometry(), 14);
  } else if (const QRect pill = toast_->pill(); !pill.isEmpty()) {
    // The pill's rectangle is in the toast widget's coordinates and has to be moved into the
    // bar's. Half the height as radius gives round ends.
    shape = ui::rounded_region(pill.translated(toast_->pos()), pill.height() / 2);
  } else {
    // An empty mask would be no mask: keep a single pixel.
    shape = QRegion(0, 0, 1, 1);
  }
  if (shape != mask()) setMask(shape);
}

void Bar::sync_recording(const Live& live, const Colors& c) {
  sync_status(live, c);
  sync_buttons(live, c);
  sync_moments(live, c);
  sync_note(live, c);
  // The panel paints the dividers from its children's positions, so it is repainted after those
  // were set.
  recording_->update();
}

void Bar::sync_status(const Live& live, const Colors& c) {
  const bool busy = live.opening || live.stopping;
  const bool dim = busy || live.paused;
  spinner_->setVisible(busy);
  spinner_->set_color(c.text_dim);
  dot_->setVisible(!busy);
  if (live.paused) {
    dot_->set_color(c.text_dim);
    dot_->set_opacity(1.0);
  } else {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count();
    // One pulse lasts 1.6 s. At 0 ms the opacity is 1.0, at 400 ms 0.65 and at 800 ms 0.3, its
    // lowest, so the dot never vanishes.
    const double t = static_cast<double>(ms % 1600) / 1600.0;
    dot_->set_color(c.red);
    dot_->set_opacity((std::cos(2 * std::numbers::pi * t) * 0.5 + 0.5) * 0.7 + 0.3);
  }
  // Opening wins when both flags are set, as for a recording stopped before its device was ready.
  set_text(time_, live.opening    ? QStringLiteral("准备中")
                  : live.stopping ? QStringLiteral("正在保存")
                                  : q(elapsed_text(live.elapsed_ms)));
  keep_whole(time_, 46);
  set_color(time_, dim ? c.text_dim : c.text);
  show_gap(*status_->layout(), meter_gap_, !busy);
  meter_->setVisible(!busy);
  // While paused the meter stays visible but gets 0 from meter_level(), so it falls flat instead
  // of making the header jump.
  meter_->set(meter_level(live), c);
  show_gap(*status_->layout(), hint_gap_, live.hint.has_value());
  hint_->setVisible(live.hint.has_value());
  set_text(hint_, live.hint ? q(*live.hint) : QString());
  keep_whole(hint_);
  set_color(hint_, c.amber);
}

void Bar::sync_buttons(const Live& live, const Colors& c) {
  // Once stopping, all the controls go, so no further command can be given from here.
  buttons_->setVisible(!live.stopping);
  const bool flash = within(flagged_at_, 1200ms);
  flag_->setIcon(QIcon(detail::icon("flag", flash ? c.amber : c.text, 14, 2.0)));
  flag_->setText(live.moments.empty() ? QString() : QString::number(live.moments.size()));
  flag_->setToolButtonStyle(live.moments.empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  set_sheet(flag_, tool_sheet(c, 7, 11, 500, flash ? c.amber : c.text_dim));
  pause_->setIcon(QIcon(detail::icon(live.paused ? "play" : "pause", c.text, 14, 2.0)));
  const bool armed = cancel_armed();
  // Drops a first click that has run out.
  if (!armed) cancel_armed_at_.reset();
  cancel_->setText(armed ? QStringLiteral("确认取消？") : QStringLiteral("取消"));
  set_sheet(cancel_, tool_sheet(c, 8, 12, 400, armed ? c.red : c.text_dim));
}

void Bar::sync_moments(const Live& live, const Colors& c) {
  const bool any = !live.moments.empty();
  moments_->setVisible(any);
  // Without moments the two rows share the window: 88 px gives 44 each, and a lower one of 60 px
  // gives 30 each.
  const int row = any ? kSqueezedRow : std::min(kRowHeight, height() / 2);
  header_->setFixedHeight(row);
  note_row_->setFixedHeight(row);
  moments_->setFixedHeight(any ? std::max(0, height() - 2 * row) : 0);
  // Rows are rebuilt only when the moments differ from those shown, not on each timer pass.
  if (live.moments != shown_moments_) {
    shown_moments_ = live.moments;
    while (QLayoutItem* item = moment_rows_->takeAt(0)) {
      // takeAt() only removes the item from the layout; the widget and the item must each be
      // deleted.
      delete item->widget();
      delete item;
    }
    for (const store::Moment& m : live.moments) {
      auto* row = new QWidget;
      row->setFixedHeight(kMomentLine);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(19, 0, 19, 0);
      line->setSpacing(8);
      QLabel* at = text_label(11);
      at->setMinimumWidth(40);
      at->setText(q(elapsed_text(m.at_ms)));
      set_color(at, c.text_dim);
      line->addWidget(at);
      // A blank text is a moment set with the flag button, which on_flag() adds without words.
      if (!QString::fromStdString(m.text).trimmed().isEmpty()) {
        auto* text = text_label<ui::ElidedLabel>(13);
        text->setText(q(m.text));
        set_color(text, c.text);
        line->addWidget(text, 1);
      } else {
        auto* flag = new detail::IconLabel("flag", 12, 12);
        flag->set_color(c.amber);
        line->addWidget(flag);
        // Asks for 5 px before the word instead of the line's usual 8.
        line->addSpacing(5 - 8);
        QLabel* word = text_label(12);
        word->setText(QStringLiteral("标记"));
        set_color(word, c.text_dim);
        line->addWidget(word);
        line->addStretch(1);
      }
      moment_rows_->addWidget(row);
    }
    // Three moments make the list 72 px high; the scroll area gets its range from this size.
    moments_->widget()->setFixedSize(width(), static_cast<int>(live.moments.size()) * kMomentLine);
  }
  // Scrolls only when the count changes, so someone reading older moments isn't pulled to the end
  // on each pass.
  if (live.moments.size() != moments_seen_) {
    moments_seen_ = live.moments.size();
    // Put off to the event loop, since the scroll bar's maximum may not yet count the new rows.
    // With moments_ as context, the call is dropped if the area is destroyed first.
    QTimer::singleShot(
        0, moments_, [s = moments_] { s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum()); });
  }
}

// The time label has three states in order of priority: the confirmation for 1.2 s, the frozen
// time of the note being typed, else the running time.
void Bar::sync_note(const Live& live, const Colors& c) {
  if (within(noted_at_, 1200ms)) {
    set_text(note_time_, QStringLiteral("已记下"));
    set_color(note_time_, c.green);
  } else if (typing_at_) {
    set_text(note_time_, q(elapsed_text(*typing_at_)));
    set_color(note_time_, c.amber);
  } else {
    set_text(note_time_, q(elapsed_text(live.elapsed_ms)));
    set_color(note_time_, c.text_dim);
  }
  input_->setEnabled(!live.stopping);
  field_->update();
}

// A note belongs to the moment its typing began. Text begun at 65,000 ms and entered at 80,000 ms
// is stored at 65,000; emptying the field forgets that time, and the next character sets a new
// one.
void Bar::on_text_changed() {
  if (input_->text().trimmed().isEmpty()) {
    typing_at_.reset();
  } else if (!typing_at_) {
    if (const recorder::Recorder* rec = host_.recorder()) typing_at_ = rec->elapsed_ms();
  }
  sync();
}

void Bar::on_enter() {
  const QString text = input_->text().trimmed();
  if (text.isEmpty()) return;
  const recorder::Recorder* rec = host_.recorder();
  // Read before clear() below, which resets typing_at_ through on_text_changed().
  const std::uint64_t at = typing_at_ ? *typing_at_ : rec ? rec->elapsed_ms() : 0;
  if (rec) rec->add(store::Moment{at, text.toStdString()});
  input_->clear();
  typing_at_.reset();
  noted_at_ = clock_.now();
  sync();
}

void Bar::on_flag() {
  const recorder::Recorder* rec = host_.recorder();
  if (rec && !rec->paused) rec->add(store::Moment{rec->elapsed_ms(), {}});
  flagged_at_ = clock_.now();
  sync();
}

// Takes two clicks: the first arms, a second within 3 s cancels. Clicks at 0 s and 2.9 s cancel,
// while at 0 s and 3.5 s the second only arms again.
void Bar::on_cancel() {
  if (cancel_armed()) {
    cancel_armed_at_.reset();
    host_.cancel();
  } else {
    cancel_armed_at_ = clock_.now();
  }
  sync();
}

void Bar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Moves count only after a press on the status area started a system move, so positions the
  // program set before that are not reported as the user's choice.
  if (dragged_ && on_moved && isWindow()) on_moved(pos());
}

bool Bar::eventFilter(QObject* watched, QEvent* event) {
  const auto* mouse = event->type() == QEvent::MouseButtonPress ? static_cast<QMouseEvent*>(event) : nullptr;
  if (watched == status_ && mouse && mouse->button() == Qt::LeftButton) {
    // The window system carries out the drag from here; there is no handle until a native window
    // exists.
    if (QWindow* w = window()->windowHandle()) dragged_ = w->startSystemMove();
    return true;
  }
  if ((watched == field_ || watched == input_) && mouse && mouse->button() == Qt::LeftButton) {
    // The bar opens without the focus; typing a note is when it takes it.
    window()->activateWindow();
    input_->setFocus(Qt::MouseFocusReason);
    // A press on the field is done with, but one on the line edit goes on to it so that it can
    // place the cursor.
    return watched == field_;
  }
  // Escape throws the unfinished note away and is swallowed, so it reaches nothing else.
  if (watched == input_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    input_->clear();
    typing_at_.reset();
    sync();
    return true;
  }
  if (watched == input_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) sync();
  return QWidget::eventFilter(watched, event);
}

}  // namespace qv::meeting::bar
