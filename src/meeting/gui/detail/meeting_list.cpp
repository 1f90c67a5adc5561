#include "meeting/gui/detail/meeting_list.h"

#include <algorithm>
#include <optional>

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/gui/labels.h"
#include "core/gui/text.h"
#include "meeting/gui/detail/icons.h"
#include "meeting/gui/detail/theme.h"

namespace qv::meeting::detail {
namespace {

// Space above the first row, below the last and between two rows.
constexpr int kListMargin = 4;
constexpr int kRowGap = 2;

}  // namespace

// One meeting in the list; its widgets change only when its data do.
class MeetingRow : public QWidget {
 public:
  using Kind = MeetingList::Kind;

  explicit MeetingRow(std::function<void(const std::string&)> on_click, QWidget* parent)
      : QWidget(parent), on_click_(std::move(on_click)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 7, 8, 7);
    row->setSpacing(8);
    slot_ = new QWidget;
    slot_->setFixedWidth(14);
    auto* slot = new QHBoxLayout(slot_);
    slot->setContentsMargins(0, 0, 0, 0);
    dot_ = new Dot(7);
    dot_->setFixedSize(14, 14);
    spinner_ = new Spinner(11);
    check_ = new IconLabel("check", 12, 14);
    for (QWidget* w :
         {static_cast<QWidget*>(dot_), static_cast<QWidget*>(spinner_), static_cast<QWidget*>(check_)})
      slot->addWidget(w, 0, Qt::AlignCenter);
    row->addWidget(slot_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = new ui::ElidedLabel;
    QFont f = title_->font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    title_->setFont(f);
    subtitle_ = new ui::ElidedLabel;
    f.setPixelSize(11);
    f.setWeight(QFont::Normal);
    subtitle_->setFont(f);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
  }

  void set(const MeetingList::Row& d) {
    if (data_ && *data_ == d) return;
    data_ = d;
    const Theme& t = theme(d.dark);
    dot_->setVisible(d.kind == Kind::Recording || d.kind == Kind::NotStored);
    dot_->set_color(d.kind == Kind::Recording ? t.red : t.warning);
    spinner_->setVisible(d.kind == Kind::Uploading);
    spinner_->set_color(t.muted);
    check_->setVisible(d.kind == Kind::Stored);
    check_->set_color(t.success);
    ui::set_label_text(*title_, ui::q(d.title));
    ui::set_text_color(*title_, t.foreground);
    ui::set_label_text(*subtitle_, ui::q(d.subtitle));
    ui::set_text_color(*subtitle_, t.muted);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!data_) return;
    const Theme& t = theme(data_->dark);
    QColor fill = data_->selected ? t.sidebar_accent : underMouse() ? t.list_hover : QColor(Qt::transparent);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 7, 7);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && data_ && rect().contains(e->position().toPoint()))
      on_click_(data_->id);
  }

 private:
  std::function<void(const std::string&)> on_click_;
  std::optional<MeetingList::Row> data_;
  QWidget* slot_;
  Dot* dot_;
  Spinner* spinner_;
  IconLabel* check_;
  ui::ElidedLabel* title_;
  ui::ElidedLabel* subtitle_;
};

MeetingList::MeetingList(std::function<Row(std::size_t)> row, std::function<void(const std::string&)> clicked)
    : row_(std::move(row)), clicked_(std::move(clicked)), canvas_(new QWidget) {
  setObjectName(QStringLiteral("meeting-list"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setWidget(canvas_);  // which also sends this list the canvas's events
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &MeetingList::place_rows);
}

MeetingList::~MeetingList() = default;

void MeetingList::sync(std::size_t count) {
  if (count != count_) {
    count_ = count;
    if (row_height_ == 0 && count > 0) {
      MeetingRow* probe = take_spare();
      spare_.push_back(probe);
      row_height_ = probe->sizeHint().height();
    }
    const qint64 total = count == 0 ? 0 : 2 * kListMargin + qint64(count) * (row_height_ + kRowGap) - kRowGap;
    const int height = static_cast<int>(std::min<qint64>(total, QWIDGETSIZE_MAX));
    canvas_->setMinimumHeight(height);
    // A shorter list must give the scroll area a new size to measure.
    canvas_->resize(canvas_->width(), std::max(height, viewport()->height()));
  }
  place_rows();
}

MeetingRow* MeetingList::take_spare() {
  if (!spare_.empty()) {
    MeetingRow* row = spare_.back();
    spare_.pop_back();
    return row;
  }
  auto* row = new MeetingRow(clicked_, canvas_);
  row->hide();
  return row;
}

// Hands the rows that left the view to the ones that entered it, then brings
// every row in view up to date.
void MeetingList::place_rows() {
  std::size_t first = 1, last = 0;  // none
  if (count_ > 0 && row_height_ > 0) {
    const int step = row_height_ + kRowGap;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    first = static_cast<std::size_t>(std::max(0, (top - kListMargin) / step));
    last = std::min(count_ - 1, static_cast<std::size_t>(std::max(0, (bottom - kListMargin) / step)));
  }
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (it->first >= first && it->first <= last) {
      ++it;
      continue;
    }
    it->second->hide();
    it->second->setObjectName(QString());
    spare_.push_back(it->second);
    it = shown_.erase(it);
  }
  for (std::size_t i = first; i <= last && first <= last; ++i) {
    MeetingRow*& row = shown_[i];
    if (!row) {
      row = take_spare();
      row->setObjectName(QStringLiteral("meeting-%1").arg(i));
    }
    const qint64 y = kListMargin + qint64(i) * (row_height_ + kRowGap);
    row->setGeometry(0, static_cast<int>(std::min<qint64>(y, QWIDGETSIZE_MAX)), canvas_->width(),
                     row_height_);
    row->set(row_(i));
    // The list is on screen: a row that was hidden stays so until shown.
    row->show();
  }
}

void MeetingList::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  place_rows();
}

bool MeetingList::eventFilter(QObject* watched, QEvent* e) {
  const bool handled = QScrollArea::eventFilter(watched, e);
  if (watched == canvas_ && e->type() == QEvent::Resize) place_rows();
  return handled;
}

}  // namespace qv::meeting::detail
