/*
 * Builds the two parts of model choice in the settings window: a card for the model in use, and a
 * grouped list that can be searched. Neither part owns the choice. Each sync reads the model
 * sections and the saved explain_model again, settles the choice through selected_choice, and
 * looks up test results by model id in the window's probes. Clicks change nothing locally either:
 * they go to the window as a commit with a refresh, or as a probe, and the widgets show the
 * outcome at the next sync.
 */
#include "settings_window/detail/ai_models.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

#include <fmt/format.h>

#include "core/gui/labels.h"
#include "core/text.h"
#include "settings_window/detail/ui.h"

namespace qv::settings_window::detail {
namespace {

using ai::config::ModelItem;
using ai::config::ModelSection;

// A test result: an icon and the text, in the success or danger colour.
class ProbeLine : public QWidget {
 public:
  ProbeLine(bool wrap) {
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    ok_icon_ = icon_label("circle-check", Tone::Success, 12);
    fail_icon_ = icon_label("circle-x", Tone::Danger, 12);
    text_ = text({}, Tone::Success, Size::ExtraSmall, wrap);
    h->addWidget(ok_icon_, 0, wrap ? Qt::AlignTop : Qt::AlignVCenter);
    h->addWidget(fail_icon_, 0, wrap ? Qt::AlignTop : Qt::AlignVCenter);
    h->addWidget(text_, 1);
  }
  // Hidden unless the state is a result that this line shows.
  void show_state(const ProbeState* state, bool detailed, bool failures) {
    // A null state means no test has been made and hides the line. With failures false a failed
    // test hides it as well, which leaves room for another line to show the message.
    const bool ok = state && std::holds_alternative<ai::Probe>(state->state);
    const bool failed = failures && state && std::holds_alternative<ProbeState::Failed>(state->state);
    set_shown(this, ok || failed);
    // Both flags need a state, so past this return the pointer can be dereferenced.
    if (!ok && !failed) return;
    set_shown(ok_icon_, ok);
    set_shown(fail_icon_, failed);
    set_text(text_, probe_text(*state, detailed));
    set_tone(text_, ok ? Tone::Success : Tone::Danger);
  }

 private:
  QLabel* ok_icon_;
  QLabel* fail_icon_;
  QLabel* text_;
};

// Null when the model has no entry. Otherwise the pointer leads into the window's own map, so
// callers use it within the same sync and do not keep it.
const ProbeState* probe_of(const SettingsWindow& window, const std::string& reference) {
  auto it = window.probes().find(reference);
  return it == window.probes().end() ? nullptr : &it->second;
}

// Accepts the null that probe_of gives for a model without an entry and counts it as not running.
bool running(const ProbeState* state) {
  return state && std::holds_alternative<ProbeState::Running>(state->state);
}

// The 36 px tile with the bot icon.
class Tile : public QWidget {
 public:
  Tile() { setFixedSize(36, 36); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = theme().accent;
    bg.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    // 8 + 20 + 8 = 36, which centres the icon in the tile.
    p.drawPixmap(8, 8, icon("bot", theme().accent, 20, devicePixelRatioF() * 2));
  }
};

// The card for the model in use, with its test button and the full test result below. choice_ is
// refreshed by sync and read by the button.
class CurrentModel : public Part {
 public:
  explicit CurrentModel(SettingsWindow& window) : window_(window) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 14, 0, 14);
    column->setSpacing(12);
    card_ = new QWidget;
    card_->setObjectName("current-model");
    auto* row = new QHBoxLayout(card_);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    row->addWidget(new Tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    label_ = new ui::ElidedLabel;
    label_->setFont(font_px(14, true));
    label_->setObjectName("current-model-label");
    sub_ = text({}, Tone::Muted, Size::ExtraSmall);
    sub_->setObjectName("current-model-sub");
    texts->addWidget(label_);
    texts->addWidget(sub_);
    row->addLayout(texts, 1);
    button_ = new Button("probe-current", QStringLiteral("测试"));
    // choice_ is read at the click, not at construction, so the test goes to the model that the
    // last sync displayed.
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { window_.probe(choice_); });
    row->addWidget(button_);
    column->addWidget(card_);
    line_ = new ProbeLine(true);
    line_->setObjectName("probe-current-line");
    column->addWidget(line_);
    // card_ is a plain QWidget with no paintEvent of its own here, so its background is drawn from
    // eventFilter.
    card_->installEventFilter(this);
  }

  void sync() override {
    const auto sections = ai::config::model_sections();
    // A saved model that is no longer listed is treated as "follow" here; the setting itself stays
    // as saved.
    choice_ = selected_choice(sections, window_.host().settings().ai.explain_model);
    // The same id may stand in several sections; one entry with tools is enough.
    bool tools = false;
    for (const auto& s : sections)
      for (const auto& item : s.items)
        if (item.id == choice_) tools = tools || item.tools;
    ui::set_label_text(*label_, qs(ai::config::resolve(choice_).label()));
    set_text(sub_, choice_ == "follow" ? QStringLiteral("跟随你在 Tovix 里选的默认模型")
                   : tools             ? QStringLiteral("支持工具调用，解释时可以再搜索")
                           : QStringLiteral("不支持工具调用，只用预先查到的资料"));
    const ProbeState* state = probe_of(window_, choice_);
    button_->set_label(running(state) ? QStringLiteral("测试中") : QStringLiteral("测试"));
    button_->set_loading(running(state));
    line_->show_state(state, true, true);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == card_ && event->type() == QEvent::Paint) {
      QPainter p(card_);
      p.setRenderHint(QPainter::Antialiasing);
      QColor bg = theme().hover;
      // Scales the theme's own alpha instead of setting one, so a translucent hover colour becomes
      // fainter and not stronger.
      bg.setAlphaF(bg.alphaF() * 0.5);
      p.setPen(QPen(theme().border, 1));
      p.setBrush(bg);
      // The half-pixel inset puts the 1 px outline on pixel centres, inside the card and sharp.
      p.drawRoundedRect(QRectF(card_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    // False lets the card go on with its own handling of the event. The painter has ended by then,
    // as it lives only in the block above.
    return false;
  }

 private:
  SettingsWindow& window_;
  std::string choice_ = "follow";
  QWidget* card_;
  QLabel* label_;
  QLabel* sub_;
  Button* button_;
  ProbeLine* line_;
};

// The round mark at the start of a model row.
class Radio : public QWidget {
 public:
  Radio() { setFixedSize(16, 16); }
  void set_selected(bool on) {
    // Every sync calls this for each row, so an unchanged mark skips the repaint.
    if (on == selected_) return;
    selected_ = on;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    if (selected_) {
      p.setPen(QPen(theme().accent, 2));
      // The 2 px pen reaches 1 px to each side of the 1 to 15 circle and so fills the 16 px widget
      // exactly.
      p.drawEllipse(QRectF(1, 1, 14, 14));
      p.setPen(Qt::NoPen);
      p.setBrush(theme().accent);
      p.drawEllipse(QRectF(5, 5, 6, 6));
    } else {
      // A border colour under 0.3 alpha is too faint for a thin ring, so the secondary text colour
      // takes its place.
      p.setPen(QPen(theme().border.alphaF() < 0.3 ? theme().secondary_text : theme().border, 1));
      p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    }
  }

 private:
  bool selected_ = false;
};

// One model of the list. A success appears inside the 36 px line, while a failure gets its own
// wrapping line below, since its message may be long.
class ModelRow : public QWidget {
 public:
  ModelRow(SettingsWindow& window, const ModelItem& item) : window_(window), id_(item.id) {
    setObjectName(qs("ai-model-" + item.id));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(0);
    auto* main = new QWidget;
    main->setFixedHeight(36);
    auto* line = new QHBoxLayout(main);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    radio_ = new Radio;
    line->addWidget(radio_);
    label_ = elided(qs(item.label), Tone::Normal, Size::Small);
    line->addWidget(label_, 1);
    if (item.tools) {
      auto* tag = text(QStringLiteral("工具"), Tone::Muted, Size::ExtraSmall);
      tag->setObjectName("qv-tag");
      tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
      line->addWidget(tag, 0, Qt::AlignVCenter);
    }
    ok_ = new ProbeLine(false);
    line->addWidget(ok_);
    button_ = new Button(qs("probe-" + item.id), QStringLiteral("测试"));
    QSizePolicy keep = button_->sizePolicy();
    // The button shows only on hover or during a test; keeping its space stops the label and
    // result from shifting when it appears.
    keep.setRetainSizeWhenHidden(true);
    button_->setSizePolicy(keep);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { window_.probe(id_); });
    line->addWidget(button_);
    column->addWidget(main);
    failed_ = new ProbeLine(true);
    // 28 = 16 for the radio mark + 12 spacing, so the message starts under the model's label.
    failed_->setContentsMargins(28, 0, 0, 8);
    column->addWidget(failed_);
  }

  const std::string& id() const { return id_; }

  void show_state(bool selected, const ProbeState* state) {
    if (selected != selected_) {
      selected_ = selected;
      label_->setFont(font_px(13, false));
      QFont f = label_->font();
      f.setWeight(selected ? QFont::Medium : QFont::Normal);
      label_->setFont(f);
      update();
    }
    radio_->set_selected(selected);
    ok_->show_state(state, false, false);
    const bool is_failed = state && std::holds_alternative<ProbeState::Failed>(state->state);
    // Passing null for anything but a failure keeps a success from appearing twice, here and in
    // ok_.
    failed_->show_state(is_failed ? state : nullptr, false, true);
    button_->set_loading(running(state));
    running_ = running(state);
    // A running test keeps its button visible after the pointer leaves. set_hovered applies the
    // same rule from the stored running_, so the two must stay in step.
    set_shown(button_, hovered_ || running_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!selected_ && !hovered_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor bg = theme().accent;
    bg.setAlphaF(0.04);
    p.setPen(Qt::NoPen);
    p.setBrush(selected_ ? bg : theme().hover);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
  void enterEvent(QEnterEvent*) override { set_hovered(true); }
  void leaveEvent(QEvent*) override { set_hovered(false); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Releasing outside the row cancels the click, as with a button.
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    // The commit comes before the refresh, which then reads the new choice and moves the mark; the
    // row does not mark itself.
    window_.commit([this](settings::Settings& s) { s.ai.explain_model = id_; });
    window_.refresh();
  }

 private:
  void set_hovered(bool on) {
    hovered_ = on;
    set_shown(button_, hovered_ || running_);
    update();
  }

  SettingsWindow& window_;
  std::string id_;
  bool selected_ = false;
  bool hovered_ = false;
  bool running_ = false;
  Radio* radio_;
  QLabel* label_;
  ProbeLine* ok_;
  ProbeLine* failed_;
  Button* button_;
};

// What the rows were built from. sync compares it with the new result and rebuilds only on a
// difference, so two queries with equal matches keep the same widgets.
struct Shown {
  std::vector<ModelSection> sections;
  bool search = false;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// The query must already be lower case, as only the haystack is converted here. An empty query
// matches everything.
bool contains(const std::string& haystack, const QString& query) {
  return qs(haystack).toLower().contains(query);
}

// A section whose title matches keeps all its models: "loc" keeps every model under "Local",
// whatever their labels. Otherwise only models with a matching label stay, and a section left with
// none is dropped.
Shown filter(const std::vector<ModelSection>& sections, bool search, const QString& query) {
  Shown out{{}, search};
  for (const ModelSection& s : sections) {
    ModelSection kept{s.title, {}};
    if (contains(s.title, query)) {
      kept.items = s.items;
    } else {
      for (const ModelItem& item : s.items)
        if (contains(item.label, query)) kept.items.push_back(item);
    }
    if (!kept.items.empty()) out.sections.push_back(std::move(kept));
  }
  return out;
}

// The grouped list. Rows are rebuilt only when the filtered content changes, while selection and
// test states are passed to the existing rows at every sync.
class ModelList : public Part {
 public:
  explicit ModelList(SettingsWindow& window) : window_(window) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 14, 0, 14);
    column->setSpacing(12);
    QLineEdit* search = window.search_input();
    search->addAction(QIcon(icon("search", theme().secondary_text, 14)), QLineEdit::LeadingPosition);
    column->addWidget(search);
    auto* sections = new QWidget;
    rows_ = new QVBoxLayout(sections);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(12);
    column->addWidget(sections);
    no_match_ = text(QStringLiteral("没有匹配的模型"), Tone::Muted, Size::Small);
    no_match_->setContentsMargins(12, 0, 12, 0);
    column->addWidget(no_match_);
    no_providers_ =
        text(QStringLiteral("还没有同步到其他模型。在 Tovix 里添加提供商后，到下方「同步」再拉一次。"),
             Tone::Muted, Size::ExtraSmall, true);
    no_providers_->setContentsMargins(12, 0, 12, 0);
    column->addWidget(no_providers_);
  }

  void sync() override {
    const auto sections = ai::config::model_sections();
    const std::string choice = selected_choice(sections, window_.host().settings().ai.explain_model);
    std::size_t total = 0;
    for (const auto& s : sections) total += s.items.size();
    // Seven models show no search field, eight do. Below the limit the query is empty, so text
    // left in the hidden field cannot filter the list.
    const bool search = total >= 8;
    const QString query =
        search ? qs(text::trim(window_.search_input()->text().toStdString())).toLower() : QString();
    Shown shown = filter(sections, search, query);
    // built_ forces the first build, even when the result equals the default shown_.
    if (!built_ || shown != shown_) rebuild(std::move(shown));
    set_shown(window_.search_input(), search);
    for (auto* row : rows_list_) row->show_state(row->id() == choice, probe_of(window_, row->id()));
    set_shown(no_match_, shown_.sections.empty());
    // Counts the unfiltered sections, so a narrow search does not bring up this hint.
    set_shown(no_providers_, sections.size() <= 2);
  }

 private:
  void rebuild(Shown shown) {
    built_ = true;
    shown_ = std::move(shown);
    // The list points to the widgets in the layout, so both are emptied together; sync must not
    // reach a row of the former build.
    rows_list_.clear();
    clear_layout(rows_);
    for (const ModelSection& s : shown_.sections) {
      auto* block = new QWidget;
      auto* col = new QVBoxLayout(block);
      col->setContentsMargins(0, 0, 0, 0);
      col->setSpacing(2);
      auto* header = text(qs(s.title), Tone::Muted, Size::ExtraSmall);
      QFont f = header->font();
      f.setWeight(QFont::Medium);
      header->setFont(f);
      header->setContentsMargins(12, 0, 12, 4);
      col->addWidget(header);
      for (const ModelItem& item : s.items) {
        auto* row = new ModelRow(window_, item);
        rows_list_.push_back(row);
        col->addWidget(row);
      }
      rows_->addWidget(block);
    }
  }

  SettingsWindow& window_;
  QVBoxLayout* rows_;
  QLabel* no_match_;
  QLabel* no_providers_;
  std::vector<ModelRow*> rows_list_;
  Shown shown_;
  bool built_ = false;
};

}  // namespace

// Gives the saved id only while a listed model has it, else "follow". Both parts use this, so the
// card and the marked row agree.
std::string selected_choice(const std::vector<ModelSection>& sections, const std::string& saved) {
  for (const auto& s : sections)
    for (const auto& item : s.items)
      if (item.id == saved) return saved;
  return "follow";
}

// A failure gives its message, a success the time and, if detailed, the start of the reply. Any
// other state gives an empty text.
QString probe_text(const ProbeState& state, bool detailed) {
  if (const auto* failed = std::get_if<ProbeState::Failed>(&state.state)) return qs(failed->message);
  const auto* ok = std::get_if<ai::Probe>(&state.state);
  if (!ok) return {};
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(ok->elapsed);
  // The rest below a second is counted in nanoseconds: 1,340,000,000 gives 1 + 0.34 and prints as
  // 1.3.
  const float seconds =
      static_cast<float>(whole.count()) + static_cast<float>((ok->elapsed - whole).count()) / 1e9f;
  std::string out = fmt::format("可用 · {:.1f} 秒", seconds);
  if (detailed) {
    out += fmt::format(" · 回复「{}」", text::take_chars(ok->reply, 40));
  }
  return qs(out);
}

// Both parts keep a reference to the window, which must outlive them.
Part* current_model(SettingsWindow& window) { return new CurrentModel(window); }
Part* model_list(SettingsWindow& window) { return new ModelList(window); }

}  // namespace qv::settings_window::detail
