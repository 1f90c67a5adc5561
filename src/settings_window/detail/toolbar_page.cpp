// The toolbar page: the two switches, the button rows and the applications
// in which the toolbar stays off.
#include <QHBoxLayout>

#include <algorithm>
#include <functional>

#include "settings_window/detail/pages.h"
#include "settings_window/settings_window.h"

namespace qv::settings_window::detail {
namespace {

using settings::ToolbarAction;

// A list drawn inside one item, rebuilt only when the data it shows changed.
class RowList : public QWidget {
 public:
  RowList() {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 6, 0, 6);
    column_->setSpacing(0);
  }
  // Empties the list for a rebuild. The list itself compares nothing: the page decides when its
  // data has changed.
  void clear() { clear_layout(column_); }
  // Adds a row; rows after the first get a line above.
  void add_row(QWidget* row, bool line_above) {
    if (line_above) column_->addWidget(divider());
    column_->addWidget(row);
  }
  void add(QWidget* w) { column_->addWidget(w); }

 private:
  QVBoxLayout* column_;
};

// Room for the current application's name on its button, so that it fits the narrowest page.
constexpr int kLastAppNameWidth = 240;

// A small button with an icon and no label. Its padding is removed so that the icon has the whole
// 28 by 24 pixels.
QPushButton* arrow_button(const QString& id, std::string_view icon_name) {
  auto* b = new Button(id, {});
  b->set_icon_name(icon_name);
  b->setFixedSize(28, 24);
  b->setStyleSheet(QStringLiteral("padding: 0;"));
  return b;
}

// Every edit takes one path: a handler calls follow_up(), which saves, updates the host and
// refreshes, and sync() then redraws from the settings. The shown_ members remember what the two
// lists were last built from, so a refresh that changes nothing leaves their rows in place.
class ToolbarPage : public Page {
 public:
  explicit ToolbarPage(SettingsWindow& window) : Page(QStringLiteral("划词工具条")), window_(window) {
    enabled_ = new Switch;
    enabled_->setObjectName("toolbar-enabled");
    fallback_ = new Switch;
    fallback_->setObjectName("clipboard-fallback");
    Group* top = add_group();
    top->add(item_row(QStringLiteral("划词工具条"),
                      QStringLiteral("选中文字后在旁边显示快捷按钮，关闭后不再读取选中内容。"), enabled_));
    top->add(item_row(QStringLiteral("兼容更多应用"),
                      QStringLiteral("在微信、Chrome 等应用里用模拟复制取词，完成后恢复剪贴板。"),
                      fallback_));
    QObject::connect(enabled_, &Switch::clicked, enabled_,
                     [this](bool on) { follow_up(false, [on](settings::Toolbar& t) { t.enabled = on; }); });
    QObject::connect(fallback_, &Switch::clicked, fallback_, [this](bool on) {
      follow_up(false, [on](settings::Toolbar& t) { t.clipboard_fallback = on; });
    });
    buttons_ = new RowList;
    add_group(QStringLiteral("按钮"), QStringLiteral("开关决定是否显示，箭头调整顺序。"))->add(buttons_);
    apps_ = new RowList;
    add_group(QStringLiteral("不显示工具条的应用"),
              QStringLiteral(
                  "在这些应用里划词不会弹出工具条，快捷键翻译照常可用。也可以在菜单栏图标里切换当前应用。"
                  "临时不想要工具条时，按住 Alt 再划词即可。"))
        ->add(apps_);
  }

  void sync() override {
    const settings::Toolbar& t = toolbar();
    enabled_->show_value(t.enabled);
    fallback_->show_value(t.clipboard_fallback);
    sync_buttons(t);
    sync_apps(t);
  }

 private:
  // The reference is writable, but this page only reads through it. Changes go through
  // follow_up(), so that they are saved and applied.
  settings::Toolbar& toolbar() { return window_.host().settings().toolbar; }

  // Edit and save, hide the toolbar, apply the switch; the tray relabel for
  // list changes. Nothing follows a change that could not be saved.
  void follow_up(bool relabel_tray, const std::function<void(settings::Toolbar&)>& edit) {
    // The edit is passed on by reference, and some callers capture locals by reference in it, so
    // commit() has to run it before returning.
    if (!window_.commit([&](settings::Settings& s) { edit(s.toolbar); })) return;
    Host& host = window_.host();
    host.hide_toolbar();
    host.sync_toolbar();
    if (relabel_tray) host.refresh_toolbar_menu();
    window_.refresh();
  }

  // Rows are rebuilt only when the order of the actions changes. Turning a button on or off just
  // updates the existing switches.
  void sync_buttons(const settings::Toolbar& t) {
    std::vector<ToolbarAction> order;
    for (const auto& b : t.buttons) order.push_back(b.action);
    if (order != shown_order_) {
      shown_order_ = order;
      // The old switch pointers must be dropped before new rows are made, because button_row()
      // appends to switches_ and the positions there have to match those in the settings.
      switches_.clear();
      buttons_->clear();
      for (std::size_t i = 0; i < order.size(); ++i)
        buttons_->add_row(button_row(i, order.size(), order[i]), i > 0);
    }
    // After the check above there is one switch for each button in the same order, so i is valid
    // in both lists.
    for (std::size_t i = 0; i < switches_.size(); ++i) switches_[i]->show_value(t.buttons[i].enabled);
  }

  // Builds the row for position i of n and records its switch. The handlers keep the position, not
  // the action, which works because a new order rebuilds all rows.
  QWidget* button_row(std::size_t i, std::size_t n, ToolbarAction action) {
    const auto& look = settings::action_row(action);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);
    h->setSpacing(10);
    h->addWidget(icon_label(look.icon, Tone::Normal, 16), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(text(QString::fromUtf8(look.label.data(), qsizetype(look.label.size()))));
    if (!look.extra.empty())
      texts->addWidget(text(QString::fromUtf8(look.extra.data(), qsizetype(look.extra.size())), Tone::Muted,
                            Size::ExtraSmall, true));
    h->addLayout(texts, 1);
    const QString index = QString::number(i);
    QPushButton* up = arrow_button("up-" + index, "chevron-up");
    QPushButton* down = arrow_button("down-" + index, "chevron-down");
    // The ends cannot move outwards: of three rows, row 0 has no way up and row 2 no way down,
    // since 2 + 1 is not below 3.
    up->setEnabled(i > 0);
    down->setEnabled(i + 1 < n);
    auto* on = new Switch;
    on->setObjectName("enabled-" + index);
    switches_.push_back(on);
    for (QWidget* w : {static_cast<QWidget*>(up), static_cast<QWidget*>(down), static_cast<QWidget*>(on)})
      h->addWidget(w, 0, Qt::AlignVCenter);
    // For row 0 the unsigned i - 1 would wrap around, so its up button has to stay disabled.
    QObject::connect(up, &QPushButton::clicked, up, [this, i] { swap(i - 1, i); });
    QObject::connect(down, &QPushButton::clicked, down, [this, i] { swap(i, i + 1); });
    QObject::connect(on, &Switch::clicked, on, [this, i](bool flag) {
      follow_up(false, [i, flag](settings::Toolbar& t) {
        // The position was captured when the row was built, so it is checked against the list as
        // it is at the time of the edit.
        if (i < t.buttons.size()) t.buttons[i].enabled = flag;
      });
    });
    return row;
  }

  // Both callers pass neighbours with b = a + 1, so checking b covers a too. Whole entries trade
  // places, so a button keeps its on or off state when it moves.
  void swap(std::size_t a, std::size_t b) {
    if (b >= toolbar().buttons.size()) return;
    follow_up(false, [a, b](settings::Toolbar& t) { std::swap(t.buttons[a], t.buttons[b]); });
  }

  void sync_apps(const settings::Toolbar& t) {
    std::optional<platform::AppInfo> last = window_.host().last_app();
    // An application that is already in the list has a row for removing it, so it is not offered
    // for disabling as well.
    if (last && std::ranges::any_of(t.disabled_apps, [&](const auto& a) { return a.id == last->id; }))
      last.reset();
    // With no disabled applications and no last one, the data equals the initial empty members.
    // Without apps_built_ the first update would return here and the text for the empty list would
    // never appear.
    if (t.disabled_apps == shown_apps_ && last == shown_last_ && apps_built_) return;
    apps_built_ = true;
    shown_apps_ = t.disabled_apps;
    shown_last_ = last;
    apps_->clear();
    if (shown_apps_.empty()) {
      apps_->add(text(QStringLiteral("还没有。所有应用里都会显示工具条。"), Tone::Muted, Size::Small));
    }
    for (std::size_t i = 0; i < shown_apps_.size(); ++i) {
      auto* row = new QWidget;
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 6, 0, 6);
      QLabel* name = elided(QString::fromStdString(shown_apps_[i].name));
      name->setObjectName("disabled-app-" + QString::number(i));
      h->addWidget(name, 1);
      auto* restore = new Button("enable-app-" + QString::number(i), QStringLiteral("恢复"));
      h->addWidget(restore);
      // The id is copied into the handler because shown_apps_ is replaced at the next rebuild.
      // Removing by id instead of by position also stays right if the list has changed in the
      // meantime.
      QObject::connect(restore, &QPushButton::clicked, restore, [this, id = shown_apps_[i].id] {
        follow_up(true, [&id](settings::Toolbar& t) {
          std::erase_if(t.disabled_apps, [&](const auto& a) { return a.id == id; });
        });
      });
      apps_->add_row(row, i > 0);
    }
    if (last) {
      auto* wrap = new QWidget;
      auto* h = new QHBoxLayout(wrap);
      h->setContentsMargins(0, 8, 0, 2);
      // A button does not cut its label: a long name is cut here instead.
      const QString name =
          QFontMetrics(font_px(13))
              .elidedText(QString::fromStdString(last->name), Qt::ElideRight, kLastAppNameWidth);
      auto* disable = new Button("disable-last-app", QStringLiteral("在「%1」中停用").arg(name));
      h->addWidget(disable);
      h->addStretch(1);
      // The handler keeps the whole application record, so the full name is passed on even when
      // the button shows a shortened one. The button exists only for an application that was not
      // in the list when it was built.
      QObject::connect(disable, &QPushButton::clicked, disable, [this, app = *last] {
        follow_up(true, [&app](settings::Toolbar& t) { t.toggle_app(app.id, app.name); });
      });
      apps_->add(wrap);
    }
  }

  SettingsWindow& window_;
  Switch* enabled_;
  Switch* fallback_;
  RowList* buttons_;
  RowList* apps_;
  std::vector<ToolbarAction> shown_order_;
  std::vector<Switch*> switches_;
  std::vector<settings::DisabledApp> shown_apps_;
  std::optional<platform::AppInfo> shown_last_;
  bool apps_built_ = false;
};

}  // namespace

Page* toolbar_page(SettingsWindow& window) { return new ToolbarPage(window); }

}  // namespace qv::settings_window::detail
