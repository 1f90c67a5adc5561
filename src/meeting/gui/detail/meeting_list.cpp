/*
 * Draws a sidebar list of meetings and keeps it in step with the records. MeetingModel holds the
 * records, and assign turns a freshly read list into removals, insertions and updates of rows.
 * RowDelegate measures and paints a row from the roles that data answers. MeetingList joins the
 * two and passes a change of the current row to picked_, unless quiet_ is set, as it is while
 * show_current moves the current row or the model drops rows. The spinner timer starts and stops
 * in refresh alone, so the owner has to call that again when states change.
 */
#include "meeting/gui/detail/meeting_list.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <unordered_set>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include "core/gui/text.h"
#include "meeting/gui/detail/icons.h"
#include "meeting/gui/detail/theme.h"

namespace qv::meeting::detail {
namespace {

using Kind = MeetingModel::Kind;

// Space above the first row, below the last and between two rows.
constexpr int kListMargin = 4;
constexpr int kRowGap = 2;
constexpr int kPadX = 8, kPadY = 7, kSlot = 14, kSlotGap = 8, kTextGap = 1;

QFont font_of(const QFont& base, int px, QFont::Weight weight) {
  QFont f = base;
  f.setPixelSize(px);
  f.setWeight(weight);
  return f;
}

// One row: the state mark in a narrow slot, then the title over the subtitle,
// each cut with an ellipsis; the whole of both in a tooltip when cut.
class RowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void set_dark(bool dark) { dark_ = dark; }

  // The height comes from fonts and constants alone, never from the index, which
  // setUniformItemSizes in the list's constructor relies on. It includes the gap below the row,
  // which paint and texts_of cut off again.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const int height = QFontMetrics(title_font(option)).height() + kTextGap +
                       QFontMetrics(subtitle_font(option)).height() + 2 * kPadY;
    // As wide as the view makes it: the rows fill the viewport, scroll bar or none.
    return {1, height + kRowGap};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Theme& t = theme(dark_);
    const QRect row = option.rect.adjusted(0, 0, 0, -kRowGap);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hover = option.state & QStyle::State_MouseOver;
    if (selected || hover) {
      p->setPen(Qt::NoPen);
      p->setBrush(selected ? t.sidebar_accent : t.list_hover);
      p->drawRoundedRect(QRectF(row), 7, 7);
    }
    // Where the keyboard is: a ring in the accent colour.
    if (option.state & QStyle::State_HasFocus) {
      p->setPen(QPen(t.primary, 1.5));
      p->setBrush(Qt::NoBrush);
      // The 1.5 px pen runs along the middle of its path, so an inset of 0.75 keeps the whole ring
      // inside the row.
      p->drawRoundedRect(QRectF(row).adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
    }
    paint_mark(*p, QRect(row.left() + kPadX, row.top(), kSlot, row.height()),
               static_cast<Kind>(index.data(MeetingModel::KindRole).toInt()), t);
    const Texts texts = texts_of(option, index);
    p->setPen(t.foreground);
    p->setFont(title_font(option));
    p->drawText(texts.title_rect, Qt::AlignLeft | Qt::AlignVCenter, texts.title_shown);
    p->setPen(t.muted);
    p->setFont(subtitle_font(option));
    p->drawText(texts.subtitle_rect, Qt::AlignLeft | Qt::AlignVCenter, texts.subtitle_shown);
    p->restore();
  }

  // Cuts the texts again with texts_of, so the tooltip appears just when paint has shortened one
  // of them.
  bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (e->type() != QEvent::ToolTip || !index.isValid())
      return QStyledItemDelegate::helpEvent(e, view, option, index);
    const Texts texts = texts_of(option, index);
    if (texts.title_shown == texts.title && texts.subtitle_shown == texts.subtitle) {
      QToolTip::hideText();
    } else {
      // Escaped: a title that looks like HTML reads as typed.
      QToolTip::showText(e->globalPos(),
                         Qt::convertFromPlainText(texts.title + u'\n' + texts.subtitle, Qt::WhiteSpaceNormal),
                         view, option.rect);
    }
    return true;
  }

 private:
  struct Texts {
    QString title, subtitle, title_shown, subtitle_shown;
    QRect title_rect, subtitle_rect;
  };

  static QFont title_font(const QStyleOptionViewItem& o) { return font_of(o.font, 13, QFont::Medium); }
  static QFont subtitle_font(const QStyleOptionViewItem& o) { return font_of(o.font, 11, QFont::Normal); }

  // Lays out and cuts a row's two texts for paint and helpEvent alike, so both see the same
  // result. With a row 240 px wide at x 0, left is 30, right() is 239 and width is 239 - 8 - 30 +
  // 1 = 202, which leaves 8 px free on the right.
  static Texts texts_of(const QStyleOptionViewItem& option, const QModelIndex& index) {
    Texts out;
    out.title = index.data(Qt::DisplayRole).toString();
    out.subtitle = index.data(MeetingModel::SubtitleRole).toString();
    const QRect row = option.rect.adjusted(0, 0, 0, -kRowGap);
    const int left = row.left() + kPadX + kSlot + kSlotGap;
    const int width = std::max(0, row.right() - kPadX - left + 1);
    const QFontMetrics title(title_font(option)), subtitle(subtitle_font(option));
    out.title_rect = QRect(left, row.top() + kPadY, width, title.height());
    out.subtitle_rect = QRect(left, out.title_rect.bottom() + 1 + kTextGap, width, subtitle.height());
    out.title_shown = title.elidedText(out.title, Qt::ElideRight, width);
    out.subtitle_shown = subtitle.elidedText(out.subtitle, Qt::ElideRight, width);
    return out;
  }

  static void paint_mark(QPainter& p, const QRect& slot, Kind kind, const Theme& t) {
    const QPointF centre = QRectF(slot).center();
    if (kind == Kind::Recording || kind == Kind::NotStored) {
      p.setPen(Qt::NoPen);
      p.setBrush(kind == Kind::Recording ? t.red : t.warning);
      p.drawEllipse(centre, 3.5, 3.5);
    } else if (kind == Kind::Stored) {
      p.drawPixmap(centre - QPointF(6, 6), icon("check", t.success, 12, 2.0));
    } else {
      using namespace std::chrono;
      // The angle comes from the clock, so no state is kept per row and the spinners turn in step;
      // 225 ms into a 900 ms turn, eased gets 0.25.
      const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 900;
      p.save();
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      // With the origin at the centre, the 11 px icon turns about its own middle; restore undoes
      // both moves before paint draws the texts.
      p.translate(centre);
      p.rotate(eased(static_cast<double>(ms) / 900.0) * 360.0);
      p.drawPixmap(QPointF(-5.5, -5.5), icon("loader-circle", t.muted, 11, 2.0));
      p.restore();
    }
  }

  bool dark_ = false;
};

}  // namespace

// `live` must hold a function: data calls it for the subtitle, the state and the accessible text.
MeetingModel::MeetingModel(std::function<Live(const store::Meeting&)> live, QObject* parent)
    : QAbstractListModel(parent), live_(std::move(live)) {}

std::optional<int> MeetingModel::row_of(const std::string& id) const {
  const auto it = std::ranges::find(meetings_, id, &store::Meeting::id);
  if (it == meetings_.end()) return std::nullopt;
  return static_cast<int>(it - meetings_.begin());
}

// Works in three passes: drop rows missing from `fresh`, check that the rest keep their order,
// then insert and update. From D, C, A to E, D, A it removes row 1, finds D and A in order,
// inserts E at row 0 and leaves D and A alone if their records are equal. Ids are taken to be
// distinct within a list.
void MeetingModel::assign(std::vector<store::Meeting> fresh) {
  std::unordered_set<std::string> fresh_ids;
  for (const store::Meeting& m : fresh) fresh_ids.insert(m.id);
  // Rows that went, removed run by run from the bottom.
  for (int end = static_cast<int>(meetings_.size()); end > 0;) {
    // Going upwards keeps the indices of rows not yet visited valid.
    if (fresh_ids.contains(meetings_[end - 1].id)) {
      --end;
      continue;
    }
    int begin = end - 1;
    while (begin > 0 && !fresh_ids.contains(meetings_[begin - 1].id)) --begin;
    beginRemoveRows({}, begin, end - 1);
    meetings_.erase(meetings_.begin() + begin, meetings_.begin() + end);
    endRemoveRows();
    end = begin;
  }
  // Built after the removals, so it holds the ids found in both lists. The set owns copies, which
  // stay usable once records are moved below.
  std::unordered_set<std::string> kept;
  for (const store::Meeting& m : meetings_) kept.insert(m.id);
  // Meetings with equal start times may come in another order: then start over.
  std::size_t row = 0;
  for (const store::Meeting& m : fresh) {
    if (!kept.contains(m.id)) continue;
    if (meetings_[row++].id != m.id) {
      // A reset drops the view's current row and selection, so it serves only when kept rows would
      // have to change places.
      beginResetModel();
      meetings_ = std::move(fresh);
      endResetModel();
      return;
    }
  }
  row = 0;
  for (std::size_t i = 0; i < fresh.size();) {
    if (kept.contains(fresh[i].id)) {
      if (!(meetings_[row] == fresh[i])) {
        meetings_[row] = std::move(fresh[i]);
        emit dataChanged(index(int(row)), index(int(row)));
      }
      ++row;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < fresh.size() && !kept.contains(fresh[j].id)) ++j;
    // A run goes in with one signal, whose last row is inclusive: with row 2, i 2 and j 5, rows 2
    // to 4 are announced.
    beginInsertRows({}, int(row), int(row + (j - i)) - 1);
    meetings_.insert(meetings_.begin() + std::ptrdiff_t(row),
                     std::make_move_iterator(fresh.begin() + std::ptrdiff_t(i)),
                     std::make_move_iterator(fresh.begin() + std::ptrdiff_t(j)));
    endInsertRows();
    row += j - i;
    i = j;
  }
}

void MeetingModel::remove(int row) {
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows({}, row, row);
  meetings_.erase(meetings_.begin() + row);
  endRemoveRows();
}

int MeetingModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(meetings_.size());
}

QVariant MeetingModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const store::Meeting& m = meetings_[std::size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return ui::q(m.title);
    case SubtitleRole:
      // Asked afresh on every call, so a repaint alone is enough to show a new live value.
      return ui::q(live_(m).subtitle);
    case KindRole:
      return static_cast<int>(live_(m).kind);
    case Qt::AccessibleTextRole:
      return ui::q(m.title + "，" + live_(m).subtitle);
    default:
      return {};
  }
}

// The model stays owned elsewhere: setModel takes no ownership, and model_ is used without a
// check, so it must outlive the list's use of it.
MeetingList::MeetingList(MeetingModel* model, std::function<void(const std::string&)> picked,
                         std::function<void()> delete_key)
    : model_(model), picked_(std::move(picked)), delete_key_(std::move(delete_key)), spin_(new QTimer(this)) {
  setObjectName(QStringLiteral("meeting-list"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setResizeMode(QListView::Adjust);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_Hover);
  viewport()->setCursor(Qt::PointingHandCursor);
  setViewportMargins(0, kListMargin, 0, kListMargin);
  setItemDelegate(new RowDelegate(this));
  // Rows that go take the current row with them: the window, not the view,
  // decides what is selected next. Connected first, to be told first.
  connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { quiet_ = true; });
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { quiet_ = false; });
  connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { quiet_ = true; });
  connect(model, &QAbstractItemModel::modelReset, this, [this] { quiet_ = false; });
  setModel(model);
  spin_->setInterval(33);
  connect(spin_, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
}

void MeetingList::set_dark(bool dark) {
  // The cast holds because the constructor installs a RowDelegate; another kind of delegate there
  // would break it.
  static_cast<RowDelegate*>(itemDelegate())->set_dark(dark);
  viewport()->update();
}

// An id without a row is treated like no id: the current row and the selection are cleared.
void MeetingList::show_current(const std::optional<std::string>& id, bool reveal) {
  const std::optional<int> row = id ? model_->row_of(*id) : std::nullopt;
  const QModelIndex index = row ? model_->index(*row) : QModelIndex();
  // Also true when the right row is current but not selected. With no row wanted and none current,
  // isSelected gives false, equal to isValid, and nothing is touched.
  if (index != currentIndex() || selectionModel()->isSelected(index) != index.isValid()) {
    // The selection model calls currentChanged before it returns, so quiet_ keeps picked_ from
    // hearing a move the user did not make.
    quiet_ = true;
    if (index.isValid())
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
      selectionModel()->clear();
    quiet_ = false;
  }
  if (reveal && index.isValid()) scrollTo(index);
}

void MeetingList::refresh() {
  viewport()->update();
  // Only a spinner in view needs frames between the window's refreshes.
  bool spinning = false;
  // A point at the top of the viewport finds the first visible row. In an empty list the index is
  // invalid and the loop ends at once, so a running timer is stopped.
  const QModelIndex first = indexAt(QPoint(4, 0));
  for (int row = first.isValid() ? first.row() : 0; row < model_->rowCount(); ++row) {
    const QModelIndex index = model_->index(row);
    if (visualRect(index).top() > viewport()->height()) break;
    spinning = spinning || index.data(MeetingModel::KindRole).toInt() == int(Kind::Uploading);
  }
  // Touched only on a change: start() on a running timer would begin its interval anew.
  if (spinning != spin_->isActive()) spinning ? spin_->start() : spin_->stop();
}

void MeetingList::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier) {
    delete_key_();
    return;
  }
  QListView::keyPressEvent(e);
}

void MeetingList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The base class runs first in every case, so the view's own bookkeeping happens even when
  // quiet_ holds the report back.
  QListView::currentChanged(current, previous);
  if (quiet_ || !current.isValid()) return;
  // The selection follows the current row, for the keys as for the pointer.
  if (!selectionModel()->isSelected(current))
    selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
  picked_(model_->meetings()[std::size_t(current.row())].id);
}

}  // namespace qv::meeting::detail
