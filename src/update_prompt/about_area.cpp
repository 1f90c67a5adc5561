/*
 * Builds the About page's update column once, then repaints it from a fresh snapshot on a
 * repeating timer. The constructor creates the widgets before its first sync, because sync writes
 * to them without checking. A click on the step button goes through detail::run_step_clicked and
 * ends in another sync, while the download page button only opens a URL.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/gui/labels.h"
#include "platform/linux/open_url.h"
#include "update/feed.h"
#include "update_prompt/detail/theme.h"
#include "update_prompt/update_prompt.h"

namespace qv::update_prompt {

AboutUpdateArea::AboutUpdateArea(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // Versions, messages and notes come from the feed and the system: plain text, wrapped anywhere.
  auto make_label = [this](const char* name) {
    auto* l = new ui::WrapLabel({}, this);
    l->setObjectName(QString::fromUtf8(name));
    return l;
  };
  current_ = make_label("about-current");
  latest_ = make_label("about-latest");
  message_ = make_label("about-message");
  notes_ = make_label("about-notes");
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("about-progress"));
  // Matches the whole percentage from 0 to 100 that sync_progress writes.
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  for (QWidget* w :
       {static_cast<QWidget*>(current_), static_cast<QWidget*>(latest_), static_cast<QWidget*>(message_),
        static_cast<QWidget*>(notes_), static_cast<QWidget*>(progress_)})
    column->addWidget(w);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  update_ = new QPushButton(this);
  update_->setObjectName(QStringLiteral("about-update"));
  download_page_ = new QPushButton(QStringLiteral("打开下载页"), this);
  download_page_->setObjectName(QStringLiteral("about-download-page"));
  for (QPushButton* b : {update_, download_page_}) {
    b->setCursor(Qt::PointingHandCursor);
    row->addWidget(b);
  }
  row->addStretch(1);
  column->addLayout(row);

  connect(update_, &QPushButton::clicked, this, &AboutUpdateArea::on_update);
  // The download page of the built-in feed, whatever package the snapshot links to.
  connect(download_page_, &QPushButton::clicked, this,
          [] { platform::open_http_url(update::download_page_url()); });
  refresh_ = new QTimer(this);
  connect(refresh_, &QTimer::timeout, this, &AboutUpdateArea::sync);
  // The first timeout comes a full period later, so the direct sync below fills the widgets at
  // once.
  refresh_->start(detail::kRefreshPeriod);
  sync();
}

void AboutUpdateArea::sync() {
  // One copy serves the whole pass, so labels, bar and button agree even when a worker thread
  // changes the record meanwhile.
  const update::Snapshot s = update::snapshot();
  const detail::Theme& t = detail::current_theme();
  // Child widgets inherit this sheet; the message and the notes get sheets of their own below,
  // which win for colour and size.
  detail::set_style(*this, QStringLiteral("QLabel { color: %1; font-size: 13px; }"
                                          "QProgressBar { background: %2; border: none; border-radius: 3px; }"
                                          "QProgressBar::chunk { background: %3; border-radius: 3px; }")
                               .arg(detail::css(t.foreground), detail::css(t.border), detail::css(t.accent)));
  detail::sync_versions(*current_, *latest_, s);
  message_->setText(QString::fromStdString(s.message));
  detail::style_message(*message_, s.phase, t, 13);
  // A hidden label takes no room in the column, so empty notes leave no gap.
  notes_->setVisible(!s.notes.empty());
  notes_->setText(QString::fromStdString(s.notes));
  detail::set_style(*notes_, QStringLiteral("color: %1; font-size: 12px;").arg(detail::css(t.muted)));
  detail::sync_progress(*progress_, s);
  // No busy button here: checking and installing show no step at all.
  detail::sync_step(*update_, s, t);
  detail::style_button(*download_page_, false, t);
}

void AboutUpdateArea::on_update() {
  detail::run_step_clicked();
  // The step may have changed the phase; this shows it without waiting for the next timeout.
  sync();
}

}  // namespace qv::update_prompt
