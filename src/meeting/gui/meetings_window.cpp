/*
 * Shows the stored meetings in a sidebar list beside the detail of the selected one. The window
 * keeps little state of its own: sync() compares the host's present state with what is on screen
 * and changes the differences, run by a timer every 250 ms and right after a user's action. The
 * list's contents come by another path: a raised revision makes the reader load the store, and
 * apply() merges the result into the model and syncs again. Selection, the armed delete and the
 * wish to scroll to a row are flags that the handlers set before calling sync().
 */
#include "meeting/gui/meetings_window.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/gui/background.h"
#include "core/gui/labels.h"
#include "core/gui/text.h"
#include "meeting/gui/detail/icons.h"
#include "meeting/gui/detail/meeting_list.h"
#include "meeting/gui/detail/theme.h"
#include "meeting/gui/detail_view.h"
#include "meeting/time_text.h"

namespace qv::meeting::window {
namespace {

using detail::css;
using detail::Theme;
using namespace std::chrono_literals;

using ui::q;

void set_text(QLabel* l, const QString& t) { ui::set_label_text(*l, t); }

}  // namespace

MeetingsWindow::MeetingsWindow(ViewHost& host, std::optional<std::string> selected, QWidget* parent)
    : QWidget(parent), host_(host), selected_(std::move(selected)), refresh_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("会议记录"));
  setMinimumSize(600, 400);
  resize(760, 500);
  // The model holds the stored records and calls back here for what can change between reads, such
  // as a running recording.
  model_ = new detail::MeetingModel([this](const store::Meeting& m) { return live(m); }, this);
  reader_ = new detail::StoreReader([this](std::vector<store::Meeting> fresh) { apply(std::move(fresh)); },
                                    [this] { reader_->read(); }, this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new QWidget;
  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setFixedWidth(236);
  sidebar_->setAttribute(Qt::WA_StyledBackground);
  build_sidebar(sidebar_);
  row->addWidget(sidebar_);
  row->addWidget(build_main_column(), 1);

  refresh_->setInterval(250ms);
  connect(refresh_, &QTimer::timeout, this, &MeetingsWindow::sync);
  refresh_->start();
}

MeetingsWindow::~MeetingsWindow() = default;

// The right column: the start error above the scrolling detail.
QWidget* MeetingsWindow::build_main_column() {
  auto* column = new QWidget;
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(24, 20, 24, 20);
  col->setSpacing(14);
  col->addWidget(build_error_banner());

  detail_scroll_ = new QScrollArea;
  detail_scroll_->setFrameShape(QFrame::NoFrame);
  detail_scroll_->setWidgetResizable(true);
  detail_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  col->addWidget(detail_scroll_, 1);
  build_empty_state();
  return column;
}

QWidget* MeetingsWindow::build_error_banner() {
  error_ = new QWidget;
  error_->setObjectName(QStringLiteral("start-error"));
  error_->setAttribute(Qt::WA_StyledBackground);
  auto* err = new QHBoxLayout(error_);
  err->setContentsMargins(14, 8, 8, 8);
  err->setSpacing(8);
  // Above the scrolling detail, so a long error is cut to three lines rather than squeezing the detail.
  auto* error_text = new ui::WrapLabel;
  error_text->set_max_lines(3);
  error_text_ = error_text;
  error_text_->setObjectName(QStringLiteral("start-error-text"));
  err->addWidget(error_text_, 1);
  mic_ = new QPushButton(QStringLiteral("麦克风设置"));
  mic_->setObjectName(QStringLiteral("mic-permission"));
  err->addWidget(mic_, 0, Qt::AlignVCenter);
  dismiss_ = new QToolButton;
  dismiss_->setObjectName(QStringLiteral("dismiss-error"));
  connect(dismiss_, &QToolButton::clicked, this, [this] {
    // Cleared at the host first, then synced, so the banner goes at the click instead of at the
    // next timer tick.
    host_.clear_last_error();
    sync();
  });
  err->addWidget(dismiss_, 0, Qt::AlignVCenter);
  return error_;
}

// Shown in the detail's place while no meeting is; sync() swaps it in and out.
void MeetingsWindow::build_empty_state() {
  // Owned by the window from the start: it may never enter the scroll area.
  empty_ = new QWidget(this);
  empty_->hide();
  empty_->setObjectName(QStringLiteral("empty"));
  auto* empty = new QVBoxLayout(empty_);
  empty->setSpacing(10);
  empty->addStretch(1);
  empty_icon_ = new detail::IconLabel("audio-lines", 32, 32);
  empty->addWidget(empty_icon_, 0, Qt::AlignHCenter);
  empty_title_ = new QLabel(QStringLiteral("还没有会议记录"));
  empty_title_->setObjectName(QStringLiteral("empty-title"));
  empty->addWidget(empty_title_, 0, Qt::AlignHCenter);
  empty_text_ = new QLabel;
  empty_text_->setObjectName(QStringLiteral("empty-text"));
  empty_text_->setWordWrap(true);
  empty_text_->setAlignment(Qt::AlignHCenter);
  empty_text_->setMaximumWidth(380);
  // Centred by stretches, not by alignment, so the wrapped text gets its full height.
  auto* centred = new QHBoxLayout;
  centred->addStretch(1);
  centred->addWidget(empty_text_, 10);
  centred->addStretch(1);
  empty->addLayout(centred);
  empty->addStretch(2);
}

void MeetingsWindow::build_sidebar(QWidget* sidebar) {
  auto* col = new QVBoxLayout(sidebar);
  col->setContentsMargins(12, 14, 12, 8);
  col->setSpacing(8);
  record_ = new QPushButton;
  record_->setObjectName(QStringLiteral("record"));
  record_->setCursor(Qt::PointingHandCursor);
  record_->setMinimumHeight(34);
  connect(record_, &QPushButton::clicked, this, [this] {
    // The recorder is looked up at the click, because the label may be up to one timer period old.
    // While a recording is being saved the click changes nothing.
    const recorder::Recorder* rec = host_.recorder();
    if (!rec) {
      host_.start();
    } else if (!rec->stopping) {
      host_.stop();
    }
    sync();
  });
  col->addWidget(record_);
  hint_ = new QLabel;
  hint_->setTextFormat(Qt::PlainText);
  hint_->setObjectName(QStringLiteral("record-hint"));
  hint_->setAlignment(Qt::AlignHCenter);
  // Hidden while a recording runs, its room kept: the list below stays put.
  QSizePolicy keep = hint_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  hint_->setSizePolicy(keep);
  col->addWidget(hint_);
  list_ = new detail::MeetingList(
      model_, [this](const std::string& id) { pick(id); }, [this] { delete_key(); });
  col->addWidget(list_, 1);
}

// Selection from outside the list, so the row may be out of view. The flag has to be set before
// pick(), whose sync() uses it up.
void MeetingsWindow::select(const std::string& id) {
  reveal_ = true;
  pick(id);
}

// Moving to another meeting disarms the delete, so a confirmation given for one can't hit the
// next. Picking the same meeting again leaves it armed.
void MeetingsWindow::pick(const std::string& id) {
  if (selected_ != id) {
    selected_ = id;
    confirm_delete_ = false;
  }
  sync();
}

// Each revision is asked for once, though this runs at every sync. The number is noted before the
// read starts, so a rise during the read differs at the next sync and causes another.
void MeetingsWindow::reload() {
  const std::uint64_t revision = host_.revision();
  if (asked_revision_ == revision) return;
  asked_revision_ = revision;
  reader_->read();
}

// A read has come: the list changes by what changed, the rows in view stay
// where they are, and a selection that went falls back to the newest meeting.
void MeetingsWindow::apply(std::vector<store::Meeting> fresh) {
  // A folder whose removal is still running may be found by this read; without the filter its row
  // would come back for a moment.
  std::erase_if(fresh, [&](const store::Meeting& m) { return deleting_.contains(m.id); });
  QScrollBar* bar = list_->verticalScrollBar();
  std::optional<std::pair<std::string, int>> anchor;
  // At the very top no anchor is taken, so newly added meetings appear in view. Further down, the
  // topmost visible row is remembered by id, since its number may change.
  if (bar->value() > 0) {
    if (const QModelIndex top = list_->indexAt(QPoint(4, 0)); top.isValid())
      anchor.emplace(meetings()[std::size_t(top.row())].id, top.row());
  }
  model_->assign(std::move(fresh));
  if (anchor) {
    if (const auto row = model_->row_of(anchor->first); row && *row != anchor->second) {
      // The list must lay out its new rows first; otherwise the scroll bar would still have its
      // old range and could cut the value set next.
      static_cast<QAbstractItemView*>(list_)->doItemsLayout();
      // Moves by whole rows, taking the first row's height for all. If one meeting was added above
      // an anchor in row 5 and rows are 48 high, the bar goes from 240 to 288 and the same row
      // stays on top.
      bar->setValue(bar->value() + (*row - anchor->second) * list_->sizeHintForRow(0));
    }
  }
  const bool kept = selected_ && model_->row_of(*selected_);
  if (!kept) {
    // The model's first row serves as the newest; with an empty list nothing is selected and the
    // empty state is shown.
    selected_ = meetings().empty() ? std::nullopt : std::optional(meetings().front().id);
    reveal_ = true;
  }
  // Set before sync(), which from now on may show the text for an empty list.
  loaded_ = true;
  sync();
}

// The theme comes first because the sidebar and the detail read styled_dark_ without testing it.
// reload() only starts a read if one is due; its result arrives through apply().
void MeetingsWindow::sync() {
  sync_theme();
  reload();
  // The wish to scroll is taken and cleared in one step, so the periodic syncs that follow don't
  // pull the list back while the user scrolls.
  list_->show_current(selected_, std::exchange(reveal_, false));
  list_->refresh();
  sync_sidebar();
  sync_error();
  sync_detail();
}

void MeetingsWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Before the first sync the theme is not yet known, and the light background is used.
  p.fillRect(rect(), detail::theme(styled_dark_.value_or(false)).background);
}

void MeetingsWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The desktop's appearance reaches the window as a new palette.
  if (e->type() == QEvent::PaletteChange && styled_dark_ && *styled_dark_ != detail::is_dark(*this)) sync();
}

// The window keeps the palette it inherits, from the application (which
// follows the desktop) or from its opener: its own colours go to the style
// sheets and the painting, so the palette still tells light from dark.
void MeetingsWindow::sync_theme() {
  const bool dark = detail::is_dark(*this);
  // Style sheets are costly to apply, so they are set only at the first sync and when light and
  // dark change places.
  if (styled_dark_ == dark) return;
  styled_dark_ = dark;
  const Theme& t = detail::theme(dark);
  update();
  list_->set_dark(dark);
  sidebar_->setStyleSheet(QStringLiteral("QWidget#sidebar { background: %1; border-right: 1px solid %2; }")
                              .arg(css(t.sidebar), css(t.sidebar_border)));
  list_->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }") +
                       detail::scroll_bar_sheet(t));
  detail_scroll_->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }") +
      detail::scroll_bar_sheet(t));
  hint_->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(css(t.muted)));
  error_->setStyleSheet(QStringLiteral("QWidget#start-error { background: %1; border-radius: 8px; }")
                            .arg(css(detail::faded(t.danger, 0.08))));
  error_text_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(css(t.danger)));
  detail::style_plain(*mic_, t);
  dismiss_->setIcon(QIcon(detail::icon("x", t.muted, 16, 2.0)));
  detail::style_icon_button(*dismiss_, t);
  empty_icon_->set_color(t.muted);
  empty_title_->setStyleSheet(
      QStringLiteral("color: %1; font-size: 14px; font-weight: 500;").arg(css(t.foreground)));
  empty_text_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(css(t.muted)));
  record_->setProperty("qv-look", QVariant());  // restyled by sync_sidebar
}

std::string MeetingsWindow::hotkey_text() {
  auto text = host_.meeting_hotkey();
  return text ? *text : "未设置";
}

// Needs sync_theme() to have run. The button has three looks: start without a recorder, busy while
// it is stopping, stop while it runs.
void MeetingsWindow::sync_sidebar() {
  const Theme& t = detail::theme(*styled_dark_);
  const recorder::Recorder* rec = host_.recorder();
  const QString look = !rec            ? QStringLiteral("start")
                       : rec->stopping ? QStringLiteral("busy")
                                       : QStringLiteral("stop");
  // The look last applied is kept as a property on the button itself. The elapsed time changes the
  // label often, but styling and icon are redone only when the look changes or sync_theme() has
  // cleared the property.
  if (record_->property("qv-look").toString() != look) {
    record_->setProperty("qv-look", look);
    if (look == QStringLiteral("start")) {
      detail::style_primary(*record_, t);
      record_->setIcon(QIcon(detail::icon("mic", t.primary_text, 16, 2.0)));
    } else if (look == QStringLiteral("stop")) {
      detail::style_danger(*record_, t);
      record_->setIcon(QIcon());
    } else {
      detail::style_plain(*record_, t);
      record_->setIcon(QIcon(detail::icon("loader-circle", t.muted, 16, 2.0)));
    }
  }
  const QString label = !rec            ? QStringLiteral("开始录制")
                        : rec->stopping ? QStringLiteral("正在保存…")
                                        : q("结束录制 · " + elapsed_text(rec->elapsed_ms()));
  if (record_->text() != label) record_->setText(label);
  hint_->setVisible(!rec);
  set_text(hint_, q("也可以按 " + hotkey_text()));
}

// Gives the model a row's kind and subtitle. Both the rows and the detail go through state_of(),
// so they rank recording, upload and note id alike.
detail::MeetingModel::Live MeetingsWindow::live(const store::Meeting& m) {
  using Kind = detail::MeetingModel::Kind;
  const State state = state_of(host_, m);
  if (std::holds_alternative<Recording>(state)) {
    // The record on disk lags behind: the row tells the live duration, as the detail does.
    store::Meeting now = m;
    // Changed on a copy, so the model's record keeps what was read from disk while the subtitle is
    // formed from the live duration.
    if (const recorder::Recorder* rec = host_.recorder()) now.duration_ms = rec->elapsed_ms();
    return {Kind::Recording, now.subtitle()};
  }
  const Kind kind = std::holds_alternative<Uploading>(state) ? Kind::Uploading
                    : std::holds_alternative<Stored>(state)  ? Kind::Stored
                                                             : Kind::NotStored;
  return {kind, m.subtitle()};
}

void MeetingsWindow::sync_error() {
  const auto error = host_.last_error();
  error_->setVisible(error.has_value());
  if (error) set_text(error_text_, q("无法开始录制：" + *error));
}

// For the meeting being recorded the recorder's snapshot is used instead of the stored record, so
// new moments show at once and the meeting needs no row in the list yet. An id known to neither
// gives nothing.
std::optional<store::Meeting> MeetingsWindow::shown_meeting() {
  if (!selected_) return std::nullopt;
  if (const recorder::Recorder* rec = host_.recorder(); rec && rec->id() == *selected_)
    return rec->snapshot();
  if (const auto row = model_->row_of(*selected_)) return meetings()[std::size_t(*row)];
  return std::nullopt;
}

// Puts either the empty state or a DetailView into the scroll area, and does nothing when the
// right content is already there.
void MeetingsWindow::sync_detail() {
  std::optional<store::Meeting> meeting = shown_meeting();
  if (!meeting) {
    // Linux records the microphone alone.
    set_text(empty_text_, q("按 " + hotkey_text() +
                            " 开始。QuorVane 会录下麦克风的声音，结束后存入 Tovix，转写成语音笔记。"));
    if (detail_scroll_->widget() != empty_) {
      // Forgotten before the old widget is given up, so a later sync can't compare its key with
      // that of a deleted view.
      detail_ = nullptr;
      // QScrollArea::setWidget deletes the widget it replaces at once. Taking the old one out
      // first lets it be deleted later, after any of its own handlers have returned.
      if (QWidget* old = detail_scroll_->takeWidget(); old && old != empty_) old->deleteLater();
      detail_scroll_->setWidget(empty_);
    }
    // Until the first read has come, "no meetings" may be untrue.
    empty_->setVisible(loaded_);
    return;
  }
  State state = state_of(host_, *meeting);
  // Worked out before the next line moves the meeting and the state into the key.
  std::optional<Attention> banner = attention(*meeting, state, host_.settings().tovix_token);
  DetailKey key{std::move(*meeting), std::move(state), confirm_delete_, std::move(banner), *styled_dark_};
  // An equal key means an identical picture, so most idle ticks end here. A running recording has
  // its elapsed text in the state, so a new text leads to a new view.
  if (detail_ && detail_->key() == key) return;
  // Read before the swap, as a new widget starts at the top; put back below, so arming the delete
  // or a ticking clock doesn't make the detail jump.
  const int scrolled = detail_scroll_->verticalScrollBar()->value();
  QWidget* old = detail_scroll_->takeWidget();
  if (old == empty_) {
    // Kept for later: taking it out of the scroll area left it without a parent.
    empty_->setParent(this);
    // Hidden because it is now a direct child of the window and would otherwise lie over the other
    // widgets.
    empty_->hide();
  } else if (old) {
    // Not deleted at once: the sync may come from a click on the old view's own delete button,
    // whose signal is still being handled.
    old->deleteLater();
  }
  detail_ = new DetailView(host_, std::move(key));
  connect(detail_, &DetailView::delete_armed, this, &MeetingsWindow::arm_delete);
  connect(detail_, &DetailView::delete_confirmed, this, &MeetingsWindow::delete_meeting);
  detail_scroll_->setWidget(detail_);
  detail_scroll_->verticalScrollBar()->setValue(scrolled);
}

void MeetingsWindow::arm_delete() {
  // The flag is part of the DetailKey, so the sync sees a different key and builds the view with
  // the red confirm button.
  confirm_delete_ = true;
  sync();
}

// The key only arms the delete, however often it is pressed; the confirm button is still needed.
// It is ignored for a meeting that is recording or uploading.
void MeetingsWindow::delete_key() {
  const std::optional<store::Meeting> meeting = shown_meeting();
  if (!meeting) return;
  const State state = state_of(host_, *meeting);
  if (std::holds_alternative<Stored>(state) || std::holds_alternative<NotStored>(state)) arm_delete();
}

// The row goes at once and its neighbour is selected: the one that takes its
// place, or the one above for the last. The folder is removed on the pool;
// the revision rises when it is done, whether or not it went.
void MeetingsWindow::delete_meeting(const std::string& id) {
  const recorder::Recorder* rec = host_.recorder();
  // Asked again at the confirmation, since an upload or recording may have begun after the delete
  // was armed; its folder is then left alone.
  const bool busy = host_.upload_stage(id).has_value() || (rec && rec->id() == id);
  confirm_delete_ = false;
  selected_.reset();
  if (!busy) {
    if (const auto row = model_->row_of(id)) {
      // With rows 0 to 4, removing row 2 selects the meeting of row 3 and removing row 4 that of
      // row 3; removing a sole row selects nothing.
      const auto next = std::size_t(*row) + 1 < meetings().size() ? std::optional(*row + 1)
                        : *row > 0                                ? std::optional(*row - 1)
                                                                  : std::nullopt;
      // The neighbour is kept by id and looked up before the removal, which shifts the rows below
      // it.
      if (next) selected_ = meetings()[std::size_t(*next)].id;
      model_->remove(*row);
    }
    reveal_ = true;
    // Noted before the removal starts, so a read that ends meanwhile leaves the meeting out in
    // apply().
    deleting_.insert(id);
    ui::in_background(
        this, [id] { store::remove(id); },
        [this, id] {
          // Taken off the set before the revision rises, so the read this causes shows what is
          // really on disk: a folder that could not be removed gets its row back.
          deleting_.erase(id);
          host_.raise_revision();
          sync();
        });
  }
  sync();
}

}  // namespace qv::meeting::window
