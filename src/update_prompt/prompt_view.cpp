#include <algorithm>
#include <iterator>

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/gui/labels.h"
#include "update/update.h"
#include "update_prompt/detail/theme.h"
#include "update_prompt/update_prompt.h"

namespace qv::update_prompt {
namespace {

// A scroll area whose owner may keep a blank strip below the shown part.
class NotesBox : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  using QScrollArea::setViewportMargins;
};

QString title_of(update::Phase phase) {
  static const char* const kTitles[] = {"软件更新",     "正在检查更新",   "已经是最新版本", "发现新版本",
                                        "正在下载更新", "更新已经准备好", "正在换上新版本", "更新没有完成"};
  return QString::fromUtf8(kTitles[static_cast<int>(phase)]);
}

// Versions, notes and messages come from the feed and the system: plain
// text, wrapped anywhere a long address or path needs it.
ui::WrapLabel* label(QWidget* parent, const char* name) {
  auto* l = new ui::WrapLabel({}, parent);
  l->setObjectName(QString::fromUtf8(name));
  return l;
}

QPushButton* button(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromUtf8(name));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);  // Escape stays with the view
  return b;
}

}  // namespace

UpdatePrompt::UpdatePrompt(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("update-prompt"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 20, 20, 20);
  root->setSpacing(12);
  title_ = label(this, "update-title");
  title_->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
  current_ = label(this, "update-current");
  // The window is small: a version or a failure too long for it ends in "…",
  // the whole text in the tooltip; the notes scroll in their own box.
  ui::WrapLabel* latest = label(this, "update-latest");
  latest->set_max_lines(2);
  latest_ = latest;
  notes_box_ = new NotesBox(this);
  notes_box_->setObjectName(QStringLiteral("update-notes"));
  notes_box_->setWidgetResizable(true);
  notes_box_->setFrameShape(QFrame::NoFrame);
  notes_box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notes_ = label(notes_box_, "update-notes-text");
  notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notes_box_->setWidget(notes_);
  notes_box_->installEventFilter(this);
  notes_box_->viewport()->installEventFilter(this);
  ui::WrapLabel* message = label(this, "update-message");
  message->set_max_lines(3);
  message_ = message;
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("update-progress"));
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addStretch(1);
  busy_ = button(this, "update-busy");
  busy_->setText(QStringLiteral("正在检查"));
  busy_->setEnabled(false);
  go_ = button(this, "update-go");
  close_ = button(this, "update-close");
  row->addWidget(busy_);
  row->addWidget(go_);
  row->addWidget(close_);

  // The notes take what room the window has left, as far as they reach; the
  // stretch below takes the rest.
  for (QWidget* w :
       {static_cast<QWidget*>(title_), static_cast<QWidget*>(current_), static_cast<QWidget*>(latest_),
        static_cast<QWidget*>(notes_box_), static_cast<QWidget*>(message_), static_cast<QWidget*>(progress_)})
    root->addWidget(w, w == notes_box_ ? 1 : 0);
  root->addStretch(0);
  root->addLayout(row);

  connect(go_, &QPushButton::clicked, this, &UpdatePrompt::on_go);
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  refresh_ = new QTimer(this);
  connect(refresh_, &QTimer::timeout, this, &UpdatePrompt::sync);
  refresh_->start(detail::kRefreshPeriod);
  sync();
  setFocus();
}

void UpdatePrompt::sync() {
  const update::Snapshot s = update::snapshot();
  const detail::Theme& t = detail::current_theme();
  detail::set_style(
      *this,
      QStringLiteral("#update-prompt { background: %1; } QLabel { color: %2; font-size: 14px; }"
                     "QScrollArea, #update-notes-text { background: transparent; }"
                     "QProgressBar { background: %3; border: none; border-radius: 3px; }"
                     "QProgressBar::chunk { background: %4; border-radius: 3px; }"
                     "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
                     "QScrollBar::handle:vertical { background: %5; border-radius: 3px; min-height: 24px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(detail::css(t.background), detail::css(t.foreground), detail::css(t.border),
               detail::css(t.accent), detail::css(t.muted)));
  title_->setText(title_of(s.phase));
  detail::sync_versions(*current_, *latest_, s);
  notes_box_->setVisible(!s.notes.empty());
  notes_->setText(QString::fromStdString(s.notes));
  detail::set_style(*notes_, QStringLiteral("color: %1; font-size: 14px;").arg(detail::css(t.muted)));
  fit_notes_box();
  message_->setText(QString::fromStdString(s.message));
  detail::style_message(*message_, s.phase, t, 14);
  detail::sync_progress(*progress_, s);

  busy_->setVisible(s.phase == update::Phase::Checking);
  detail::style_button(*busy_, false, t);
  if (const QIcon icon = detail::loader_icon(t.muted); busy_->icon().cacheKey() != icon.cacheKey())
    busy_->setIcon(icon);
  detail::sync_step(*go_, s, t);
  const bool later = s.phase == update::Phase::Available || s.phase == update::Phase::Downloading ||
                     s.phase == update::Phase::Ready;
  close_->setText(later ? QStringLiteral("稍后") : QStringLiteral("关闭"));
  detail::style_button(*close_, false, t);
}

void UpdatePrompt::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// The notes box is as high as the notes, as far as the window has room, and
// shows whole lines: half a line at its bottom edge would read as the last
// line, cut. When the window leaves it less room, the part below the last
// whole line stays blank. The wheel moves it a line at a time.
void UpdatePrompt::fit_notes_box() {
  const std::vector<int> bottoms = notes_->line_bottoms(notes_box_->viewport()->width());
  const auto whole = [&](int room) {
    const auto past = std::ranges::upper_bound(bottoms, room);
    return past == bottoms.begin() ? room : std::min(room, *std::prev(past));
  };
  if (const int height = notes_->heightForWidth(notes_box_->viewport()->width());
      notes_box_->maximumHeight() != height)
    notes_box_->setMaximumHeight(height);
  const int room = notes_box_->height();
  static_cast<NotesBox*>(notes_box_)->setViewportMargins(0, 0, 0, room - whole(room));
  if (!bottoms.empty()) notes_box_->verticalScrollBar()->setSingleStep(bottoms.front());
}

bool UpdatePrompt::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == notes_box_ || watched == notes_box_->viewport()) && event->type() == QEvent::Resize)
    fit_notes_box();
  return QWidget::eventFilter(watched, event);
}

void UpdatePrompt::on_go() {
  detail::run_step_clicked();
  sync();
}

}  // namespace qv::update_prompt
