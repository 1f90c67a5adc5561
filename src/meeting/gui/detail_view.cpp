/*
 * Builds the detail of one meeting as a fixed tree of Qt widgets, created once in the constructor
 * from a DetailKey and not updated afterwards. The free functions turn the meeting and its state
 * into the badge, facts, count and banner texts; the widget code lays these out and picks colours
 * from the theme for `key_.dark`. Clicks go two ways: saving, settings and the folder go straight
 * to the host, while deletion is only signalled to the owner. A change in what is shown therefore
 * means a new DetailView with a new key.
 */
#include "meeting/gui/detail_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/gui/labels.h"
#include "core/gui/text.h"
#include "core/text.h"
#include "meeting/gui/detail/icons.h"
#include "meeting/gui/detail/theme.h"
#include "meeting/time_text.h"

namespace qv::meeting::window {
namespace {

using detail::css;
using detail::Theme;

using ui::q;

// A moment whose text is empty or only whitespace counts as a bare flag. The count line and the
// rows both ask here, so their numbers agree with the marks drawn.
bool is_flag(const store::Moment& m) { return text::trim(m.text).empty(); }

// Meeting texts come from the user, the store's file and the upload server:
// plain text, and `WrapLabel` where they may run long.
template <class Label = QLabel>
Label* label(const QString& text, int px, int weight, const QColor& color) {
  auto* l = new Label(text);
  // QLabel by default guesses whether a text is rich text; fixed to plain text, a title such as
  // "<b>Plan</b>" is shown with its tags as typed.
  l->setTextFormat(Qt::PlainText);
  QFont f = l->font();
  f.setPixelSize(px);
  f.setWeight(static_cast<QFont::Weight>(weight));
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(css(color)));
  return l;
}

// A rounded box filled with `fill`.
class Box : public QWidget {
 public:
  Box(QColor fill, double radius) : fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  QColor fill_;
  double radius_;
};

// The title with its badge beside it, centred on the title's line. A title
// too long for one line beside the badge wraps across the whole width, and
// the badge goes under it: beside a narrow column of lines it would float.
class TitleLine : public QWidget {
 public:
  // Both widgets become children of this one, so Qt deletes them with it. No layout manages them:
  // resizeEvent places them by hand.
  TitleLine(ui::WrapLabel* title, QWidget* badge) : title_(title), badge_(badge) {
    title_->setParent(this);
    badge_->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width).height; }
  // At this width the title just fits beside the badge. With a title 200 wide and a badge 60 wide
  // the hint is 268, and arrange(268) leaves 268 - 8 - 60 = 200 for the title, so it stays beside
  // it.
  QSize sizeHint() const override {
    const int width = natural_width() + kGap + badge_size().width();
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override {
    // As low as one line: the height at the width given comes from heightForWidth.
    const QSize title = title_->minimumSizeHint();
    return {std::max(title.width(), badge_size().width()), std::max(title.height(), badge_size().height())};
  }

 protected:
  // The same arrange() answers heightForWidth, so the places set here fit the height the layout
  // was told to reserve.
  void resizeEvent(QResizeEvent*) override {
    const Arranged a = arrange(width());
    title_->setGeometry(a.title);
    badge_->setGeometry(a.badge);
  }

 private:
  static constexpr int kGap = 8;
  static constexpr int kBelow = 6;
  struct Arranged {
    QRect title, badge;
    int height = 0;
  };

  // The width the title needs without wrapping: the widest of its own lines, as a title may hold
  // line breaks. It is rounded up, since a line of 120.3 pixels cut to 120 would wrap.
  int natural_width() const {
    const QFontMetricsF fm(title_->font());
    qreal widest = 0;
    for (const QString& line : title_->text().split(u'\n'))
      widest = std::max(widest, fm.horizontalAdvance(line));
    return static_cast<int>(std::ceil(widest));
  }

  // The badge's fixed height, not its layout's lower hint: placed by the
  // hint, it would reach past this widget's bottom and be cut there.
  QSize badge_size() const {
    // The hint is raised to the minimum and then cut to the maximum. The pill is fixed at 20 high,
    // so a hint of 17 comes out as 20.
    return badge_->sizeHint().expandedTo(badge_->minimumSize()).boundedTo(badge_->maximumSize());
  }

  // Works out both rectangles and the total height without touching the widgets, so it can serve
  // size queries as well as placing. For a width of 400 and a badge of 70 by 20, 322 pixels remain
  // beside it: a title 300 wide keeps its line and the badge starts at x = 308, while one 350 wide
  // takes the full 400 and the badge moves below.
  Arranged arrange(int width) const {
    const QSize badge = badge_size();
    const int beside = width - kGap - badge.width();
    const int natural = natural_width();
    if (natural <= beside) {
      const int title_height = title_->heightForWidth(natural);
      const int height = std::max(title_height, badge.height());
      // The lower of the two is centred in the height of the taller: a title 28 high and a badge
      // 20 high give the title y = 0 and the badge y = 4.
      return {QRect(0, (height - title_height) / 2, natural, title_height),
              QRect(natural + kGap, (height - badge.height()) / 2, badge.width(), badge.height()), height};
    }
    const int title_height = title_->heightForWidth(width);
    return {QRect(0, 0, width, title_height), QRect(QPoint(0, title_height + kBelow), badge),
            title_height + kBelow + badge.height()};
  }

  ui::WrapLabel* title_;
  QWidget* badge_;
};

QColor state_color(const State& s, const Theme& t) {
  if (std::holds_alternative<Recording>(s)) return t.red;
  if (std::holds_alternative<Uploading>(s)) return t.muted;
  if (std::holds_alternative<Stored>(s)) return t.success;
  // What is left here is NotStored, which shares the warning colour with the attention banner.
  return t.warning;
}

QWidget* badge(const State& s, const Theme& t) {
  const QColor color = state_color(s, t);
  // The radius is half the fixed height of 20 set below, which makes the ends of the pill full
  // half circles. The fill is a faint tint of the colour that the mark and text use.
  auto* pill = new Box(detail::faded(color, 0.1), 10);
  pill->setObjectName(QStringLiteral("badge"));
  pill->setFixedHeight(20);
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  if (std::holds_alternative<Uploading>(s)) {
    auto* spin = new detail::Spinner(11);
    spin->set_color(color);
    row->addWidget(spin);
  } else if (std::holds_alternative<Stored>(s)) {
    auto* check = new detail::IconLabel("check", 11, 11);
    check->set_color(color);
    row->addWidget(check);
  } else {
    auto* dot = new detail::Dot(7);
    dot->setFixedSize(7, 7);
    dot->set_color(color);
    row->addWidget(dot);
  }
  row->addWidget(label(q(badge_label(s)), 11, 500, color));
  return pill;
}

// The button is returned without a parent; the layout it is added to gives it one. The tooltip is
// read as UTF-8 because the callers pass Chinese text.
QToolButton* icon_button(const char* id, const char* icon, const char* tooltip, const Theme& t) {
  auto* b = new QToolButton;
  b->setObjectName(QString::fromLatin1(id));
  b->setToolTip(QString::fromUtf8(tooltip));
  b->setIcon(QIcon(detail::icon(icon, t.muted, 16, 2.0)));
  detail::style_icon_button(*b, t);
  return b;
}

}  // namespace

std::string badge_label(const State& s) {
  if (std::holds_alternative<Recording>(s)) return "录制中";
  if (const auto* up = std::get_if<Uploading>(&s)) {
    if (std::holds_alternative<upload::Compressing>(up->stage)) return "压缩中";
    if (const auto* u = std::get_if<upload::Uploading>(&up->stage))
      return fmt::format("上传 {}%", upload::percent(u->fraction));
    // Reached by an upload stage that is neither compressing nor uploading.
    return "转写中";
  }
  if (std::holds_alternative<Stored>(s)) return "已存入 Tovix";
  return "未存入";
}

// Parts that have nothing to say are left out before joining, so no separator stands alone. With a
// subtitle "A", no sources and the audio removed, the line is "A · 本机录音已清理".
std::string facts_line(const store::Meeting& m, const State& s) {
  std::vector<std::string> parts;
  if (const auto* r = std::get_if<Recording>(&s)) {
    parts.push_back("录制中 " + r->elapsed);
  } else {
    parts.push_back(m.subtitle());
  }
  if (!m.sources.empty()) parts.push_back(m.sources);
  if (m.audio_removed) parts.push_back("本机录音已清理");
  return fmt::format("{}", fmt::join(parts, " · "));
}

// Each moment is either a flag or a note, so the notes are the remainder. Five moments with two
// flags give "2 个标记 · 3 条想法"; an empty list gives an empty string.
std::string count_line(const std::vector<store::Moment>& moments) {
  const auto flags = static_cast<std::size_t>(std::ranges::count_if(moments, is_flag));
  const std::size_t notes = moments.size() - flags;
  std::vector<std::string> parts;
  if (flags > 0) parts.push_back(fmt::format("{} 个标记", flags));
  if (notes > 0) parts.push_back(fmt::format("{} 条想法", notes));
  return fmt::format("{}", fmt::join(parts, " · "));
}

// The order of the checks is the priority of the messages. A missing token comes first, and a
// token of spaces counts as missing, because the banner then has to offer the settings instead of
// saving. An interrupted recording hides an upload error, and the general message is left for
// meetings with neither.
std::optional<Attention> attention(const store::Meeting& m, const State& s, const std::string& token) {
  const auto* not_stored = std::get_if<NotStored>(&s);
  if (!not_stored) return std::nullopt;
  if (text::trim(token).empty()) return Attention{"填写 Tovix Token 后即可存入", false};
  if (m.status == store::Status::Interrupted) return Attention{"录制意外中断，已保存中断前的录音", true};
  if (not_stored->error) return Attention{*not_stored->error, true};
  return Attention{"还没有存入 Tovix", true};
}

DetailView::DetailView(ViewHost& host, DetailKey key, QWidget* parent)
    : QWidget(parent), host_(host), key_(std::move(key)) {
  // host_ and key_ are already set at this point, which the builders below rely on: they read
  // everything from key_.
  setObjectName(QStringLiteral("detail"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(header());
  if (key_.attention) column->addWidget(banner());
  if (!key_.meeting.moments.empty()) add_moments(*column);
  // Takes up the spare height, so a short detail stays at the top of the scroll area.
  column->addStretch(1);
}

QWidget* DetailView::header() {
  const Theme& t = detail::theme(key_.dark);
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  auto* title = label<ui::WrapLabel>(q(key_.meeting.title), 20, 600, t.foreground);
  title->setObjectName(QStringLiteral("title"));
  titles->addWidget(new TitleLine(title, badge(key_.state, t)));
  QLabel* facts = label<ui::WrapLabel>(q(facts_line(key_.meeting, key_.state)), 12, 400, t.muted);
  facts->setObjectName(QStringLiteral("facts"));
  titles->addWidget(facts);
  row->addLayout(titles, 1);

  auto* folder = icon_button("folder", "folder-open", "在文件夹中显示", t);
  connect(folder, &QToolButton::clicked, this, [this] {
    // The folder is looked up at the click, not when the view is built; without a store root the
    // click does nothing.
    if (auto root = store::root()) host_.reveal((*root / key_.meeting.id).string());
  });
  row->addWidget(folder, 0, Qt::AlignTop);
  // While a meeting is recording or uploading there is no delete button, matching what
  // MeetingsWindow::delete_key accepts.
  if (std::holds_alternative<Stored>(key_.state) || std::holds_alternative<NotStored>(key_.state)) {
    // The delete sits in a slot as wide as its wider, armed look, flush
    // right: arming it leaves the folder button where it was.
    auto* confirm = new QPushButton(QStringLiteral("删除"));
    confirm->setObjectName(QStringLiteral("delete"));
    confirm->setCursor(Qt::PointingHandCursor);
    detail::style_danger(*confirm, t);
    // Applies the style sheet now, so that the size hint read below is that of the styled button.
    confirm->ensurePolished();
    auto* slot = new QWidget;
    // The red button is built in both cases because its width is needed even when only the icon is
    // shown. The slot is at least 28 wide: a hint of 52 gives 52, one of 20 gives 28.
    slot->setFixedWidth(std::max(confirm->sizeHint().width(), 28));
    auto* in_slot = new QHBoxLayout(slot);
    in_slot->setContentsMargins(0, 0, 0, 0);
    in_slot->addStretch(1);
    if (key_.confirm_delete) {
      connect(confirm, &QPushButton::clicked, this, [this] { emit delete_confirmed(key_.meeting.id); });
      in_slot->addWidget(confirm, 0, Qt::AlignTop);
    } else {
      // The button was made only for measuring and has no parent yet that would delete it.
      delete confirm;
      auto* del = icon_button("delete", "trash-2", "删除本机记录", t);
      // The window answers by replacing this view with one whose key has confirm_delete set. Both
      // looks carry the object name "delete".
      connect(del, &QAbstractButton::clicked, this, [this] { emit delete_armed(); });
      in_slot->addWidget(del, 0, Qt::AlignTop);
    }
    row->addWidget(slot, 0, Qt::AlignTop);
  }
  return header;
}

// Must be called only when key_.attention holds a value, as the constructor checks; it is read
// here without a test.
QWidget* DetailView::banner() {
  const Theme& t = detail::theme(key_.dark);
  auto* box = new Box(detail::faded(t.warning, 0.08), 10);
  box->setObjectName(QStringLiteral("attention"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(14, 10, 10, 10);
  row->setSpacing(12);
  QLabel* message = label<ui::WrapLabel>(q(key_.attention->message), 13, 400, t.foreground);
  message->setObjectName(QStringLiteral("attention-text"));
  row->addWidget(message, 1);
  auto* button =
      new QPushButton(key_.attention->can_save ? QStringLiteral("存入 Tovix") : QStringLiteral("填写 Token"));
  button->setObjectName(key_.attention->can_save ? QStringLiteral("save") : QStringLiteral("token"));
  button->setCursor(Qt::PointingHandCursor);
  detail::style_primary(*button, t);
  if (key_.attention->can_save) {
    // Hands over the meeting as held in the key, which is the one the banner was worked out for.
    connect(button, &QPushButton::clicked, this, [this] { host_.save_to_tovix(key_.meeting); });
  } else {
    connect(button, &QPushButton::clicked, this, [this] { host_.open_settings(); });
  }
  row->addWidget(button, 0, Qt::AlignVCenter);
  return box;
}

void DetailView::add_moments(QLayout& column) {
  const Theme& t = detail::theme(key_.dark);
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("moments"));
  auto* rows = new QVBoxLayout(section);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  QLabel* count = label(q(count_line(key_.meeting.moments)), 11, 400, t.muted);
  count->setObjectName(QStringLiteral("moment-count"));
  rows->addWidget(count);
  rows->addSpacing(4);
  for (const store::Moment& m : key_.meeting.moments) {
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    QWidget* mark = nullptr;
    // The mark differs by kind, but both are held as a plain QWidget so that the sizing below is
    // shared.
    if (is_flag(m)) {
      auto* flag = new detail::IconLabel("flag", 12, 14);
      flag->set_color(t.warning);
      mark = flag;
    } else {
      auto* dot = new detail::Dot(6);
      dot->set_color(t.primary);
      mark = dot;
    }
    // The same 14 by 20 for icon and dot, so the times line up. With the time column of 44 and two
    // gaps of 8, the texts start at x = 74 in each row.
    mark->setFixedSize(14, 20);
    line->addWidget(mark, 0, Qt::AlignTop);
    QLabel* at = label(q(elapsed_text(m.at_ms)), 11, 400, t.muted);
    at->setFixedWidth(44);
    at->setMinimumHeight(20);
    line->addWidget(at, 0, Qt::AlignTop);
    // A flag has no text of its own, so a fixed word in the muted colour stands in its row.
    QLabel* text = is_flag(m) ? label(QStringLiteral("标记"), 13, 400, t.muted)
                              : label<ui::WrapLabel>(q(m.text), 13, 400, t.foreground);
    text->setObjectName(QStringLiteral("moment-text"));
    text->setWordWrap(true);
    // One line of text is at least as high as the mark and the time, which keeps the three level;
    // longer notes grow downwards because all are aligned to the top.
    text->setMinimumHeight(20);
    line->addWidget(text, 1, Qt::AlignTop);
    rows->addLayout(line);
  }
  column.addWidget(section);
}

}  // namespace qv::meeting::window
