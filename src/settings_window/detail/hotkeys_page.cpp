// The hotkeys page: the four assignable hotkeys, each with a button that
// starts the key capture, and the way back to the defaults.
#include <QHBoxLayout>

#include <algorithm>

#include "settings_window/detail/pages.h"
#include "settings_window/settings_window.h"

namespace qv::settings_window::detail {
namespace {

// The label is UTF-8 text and is decoded as such when the row is built.
struct HotkeyRow {
  HotkeyAction action;
  const char* label;
};
// Rows appear on the page in this order. Object names use the action's numeric value, not the
// position, so reordering the entries does not rename any widget.
constexpr HotkeyRow kRows[] = {
    {HotkeyAction::Translate, "划词翻译"},
    {HotkeyAction::Screenshot, "截图翻译"},
    {HotkeyAction::Meeting, "开始 / 结束会议录制"},
    {HotkeyAction::Quit, "退出"},
};

// The widgets of one row that change later. These are plain pointers into the widget tree, so
// copying the struct copies no widget.
struct RowWidgets {
  HotkeyAction action;
  QLabel* hotkey;
  Button* button;
  QLabel* error;
};

// The page keeps no capture state of its own. A button asks the window to start capturing for its
// action, and sync() then draws hotkeys, capture and error from what the window and its host
// report.
class HotkeysPage : public Page {
 public:
  explicit HotkeysPage(SettingsWindow& window) : Page(QStringLiteral("快捷键")), window_(window) {
    Group* group = add_group();
    for (const HotkeyRow& r : kRows) group->add(row(r));
    auto* bottom = new QWidget;
    auto* column = new QVBoxLayout(bottom);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* restore = new Button("restore-hotkeys", QStringLiteral("恢复默认"));
    QObject::connect(restore, &QPushButton::clicked, restore, [this] { window_.restore_hotkeys(); });
    line->addWidget(restore);
    line->addWidget(text(QStringLiteral("需要带修饰键（Ctrl / Alt / Shift / Win），按 Esc 取消"), Tone::Muted,
                         Size::Small, true),
                    1);
    column->addLayout(line);
    page_error_ = text({}, Tone::Danger, Size::Small, true);
    page_error_->setObjectName("hotkey-error");
    page_error_->hide();
    column->addWidget(page_error_);
    group->add(bottom);
  }

  void sync() override {
    const auto hotkeys = window_.host().hotkeys();
    const auto& error = window_.hotkey_error();
    for (RowWidgets& r : rows_) {
      // The list pairs a hotkey with its action, so the search compares the second member. An
      // action without an entry shows as not set.
      auto it = std::ranges::find(hotkeys, r.action, &std::pair<settings::HotKey, HotkeyAction>::second);
      set_text(r.hotkey, it == hotkeys.end() ? QStringLiteral("未设置")
                                             : QString::fromStdString(settings::format_hotkey(it->first)));
      // Label and style are set on every row at each update, so when capture moves from Translate
      // to Screenshot the first button returns to its normal look by itself.
      const bool capturing = window_.capture() == r.action;
      r.button->set_label(capturing ? QStringLiteral("请按下新的快捷键…") : QStringLiteral("修改"));
      r.button->set_primary(capturing);
      // An error with a target appears under that action's row, and one without a target appears
      // in the page's own label below. The two tests exclude each other, so a message is never
      // shown twice.
      const bool mine = error && error->target == r.action;
      set_text(r.error, mine ? QString::fromStdString(error->message) : QString());
      set_shown(r.error, mine);
    }
    const bool page = error && !error->target;
    set_text(page_error_, page ? QString::fromStdString(error->message) : QString());
    set_shown(page_error_, page);
  }

 private:
  QWidget* row(const HotkeyRow& r) {
    const auto code = static_cast<int>(r.action);
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(text(QString::fromUtf8(r.label)), 1);
    // Button and error label start as null and are filled in below. The struct is copied into
    // rows_, so the push must come after both are set, or sync() would use null pointers.
    RowWidgets widgets{r.action, text({}, Tone::Muted, Size::Small), nullptr, nullptr};
    widgets.hotkey->setObjectName("hotkey-" + QString::number(code));
    line->addWidget(widgets.hotkey);
    widgets.button = new Button("record-" + QString::number(code), QStringLiteral("修改"));
    // The button's text switches between a short and a longer one, and the minimum width keeps the
    // row from shifting as much.
    widgets.button->setMinimumWidth(170);
    QObject::connect(widgets.button, &QPushButton::clicked, widgets.button,
                     [this, action = r.action] { window_.start_capture(action); });
    line->addWidget(widgets.button);
    column->addLayout(line);
    widgets.error = text({}, Tone::Danger, Size::Small, true);
    widgets.error->setObjectName("hotkey-error-" + QString::number(code));
    widgets.error->hide();
    column->addWidget(widgets.error);
    rows_.push_back(widgets);
    return w;
  }

  SettingsWindow& window_;
  std::vector<RowWidgets> rows_;
  QLabel* page_error_;
};

}  // namespace

Page* hotkeys_page(SettingsWindow& window) { return new HotkeysPage(window); }

}  // namespace qv::settings_window::detail
