/*
 * Shows one toast as a rounded pill with a mark, a title and an optional detail. set stores the
 * toast, fills the labels and calls place, which lays them out inside pill(); paintEvent and the
 * click test use the same rectangle, so drawing, labels and clicks agree. The spinner is a child
 * widget, while the other marks are painted.
 */
#include "meeting/gui/detail/toast_pill.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

#include "core/gui/labels.h"
#include "meeting/gui/detail/icons.h"

namespace qv::meeting::detail {

ToastPill::ToastPill(ViewHost& host, const Clock& clock)
    : host_(host),
      spinner_(new Spinner(13, this, clock)),
      title_(new ui::ElidedLabel({}, this)),
      detail_(new ui::ElidedLabel({}, this)) {
  setObjectName(QStringLiteral("toast"));
  title_->setObjectName(QStringLiteral("toast-title"));
  detail_->setObjectName(QStringLiteral("toast-detail"));
  QFont f = font();
  f.setPixelSize(13);
  title_->setFont(f);
  f.setPixelSize(12);
  detail_->setFont(f);
}

void ToastPill::set(const std::optional<Toast>& toast, const bar::Colors& c) {
  toast_ = toast;
  // Only the address is kept, so the colours must stay alive for the paints that follow.
  colors_ = &c;
  setCursor(toast && toast->meeting_id ? Qt::PointingHandCursor : Qt::ArrowCursor);
  spinner_->setVisible(toast && toast->kind == Toast::Kind::Storing);
  spinner_->set_color(c.text_dim);
  ui::set_label_text(*title_, toast ? QString::fromStdString(toast->title) : QString());
  ui::set_label_text(*detail_, toast && toast->detail ? QString::fromStdString(*toast->detail) : QString());
  ui::set_text_color(*title_, c.text);
  ui::set_text_color(*detail_, c.text_dim);
  // Comes after the texts are set, since the pill's width is taken from the labels' size hints.
  place();
  update();
}

QRect ToastPill::pill() const {
  if (!toast_) return {};
  const int available = width() - 24;
  // A title of 100 and a detail of 200, capped at 160, ask for 155 + 169 = 324. A widget 300 wide
  // grants 276, so 12 px stay free on each side.
  int w = 16 + 14 + 9 + title_->sizeHint().width() + 16;
  if (toast_->detail) w += 9 + detail_width();
  w = std::min(w, available);
  return QRect((width() - w) / 2, (height() - 40) / 2, w, 40);
}

int ToastPill::detail_width() const { return std::min(kDetailMax, detail_->sizeHint().width()); }

// The title takes what the detail leaves; the detail is cut only past its 160 px.
void ToastPill::place() {
  const QRect r = pill();
  spinner_->move(r.left() + 16, (height() - spinner_->height()) / 2);
  title_->setVisible(toast_.has_value());
  detail_->setVisible(toast_ && toast_->detail);
  if (!toast_) return;
  const int title_left = r.left() + 16 + 14 + 9;
  const int right = r.right() + 1 - 16;
  // With the numbers of pill's example, title_left is 51 and right is 272, so the detail gets its
  // 160 and the title 272 - 51 - 169 = 52.
  const int detail_w = toast_->detail ? std::min(detail_width(), std::max(0, right - title_left - 9)) : 0;
  const int title_w = std::max(0, right - title_left - (toast_->detail ? detail_w + 9 : 0));
  title_->setGeometry(title_left, r.top(), title_w, r.height());
  detail_->setGeometry(right - detail_w, r.top(), detail_w, r.height());
}

void ToastPill::paintEvent(QPaintEvent*) {
  if (!toast_ || !colors_) return;
  const bar::Colors& c = *colors_;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = pill();
  p.setPen(Qt::NoPen);
  // The two shadows: a soft spread under the pill and a thin outline.
  for (int i = 0; i < 7; ++i) {
    QColor s = c.shadow;
    // The weights 7 to 1 add up to 28, so the passes share out the shadow's alpha. The first is
    // the smallest and strongest; each next one reaches 1 px further on every side.
    s.setAlphaF(c.shadow.alphaF() * (7 - i) / 28.0);
    const QRectF sr = r.adjusted(4 - i, 6 + 4 - i, -4 + i, 6 - 4 + i);
    p.setBrush(s);
    p.drawRoundedRect(sr, sr.height() / 2, sr.height() / 2);
  }
  p.setBrush(c.shadow_soft);
  p.drawRoundedRect(r.adjusted(-1, -1, 1, 1), 21, 21);
  p.setBrush(c.panel);
  p.setPen(QPen(c.border, 1));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 19.5, 19.5);

  const QPointF centre = QRectF(r.left() + 16, r.top(), 14, r.height()).center();
  p.setPen(Qt::NoPen);
  // A toast being stored gets no mark here, as the spinner stands in its place.
  if (toast_->kind == Toast::Kind::Stored) {
    p.drawPixmap(QPointF(centre.x() - 7, centre.y() - 7), icon("check", c.green, 14, 2.0));
  } else if (toast_->kind == Toast::Kind::NotStored || toast_->kind == Toast::Kind::Cancelled) {
    p.setBrush(toast_->kind == Toast::Kind::NotStored ? c.amber : c.text_faint);
    p.drawEllipse(centre, 3.5, 3.5);
  }
}

void ToastPill::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !toast_ || !toast_->meeting_id) return;
  // The widget is larger than the pill, and a click beside the pill does nothing.
  if (!pill().contains(e->position().toPoint())) return;
  host_.open_meetings(toast_->meeting_id);
}

}  // namespace qv::meeting::detail
