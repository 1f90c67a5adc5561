// The note-service token page: the masked token input, the test button and
// the status line.
#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>

#include "settings_window/detail/pages.h"
#include "settings_window/settings_window.h"

namespace qv::settings_window::detail {
namespace {

struct Status {
  QString text;
  Tone tone;
};

// The result of a check comes first, whether or not a token is saved. The last two texts apply
// only when the check has not failed, is not running and has not succeeded, and there the saved
// token decides.
Status status_of(const TokenCheck& check, bool token_saved) {
  if (const auto* failed = std::get_if<TokenCheck::Failed>(&check.state))
    return {QString::fromStdString(failed->message), Tone::Danger};
  if (std::holds_alternative<TokenCheck::Checking>(check.state))
    return {QStringLiteral("正在连接 Tovix…"), Tone::Muted};
  if (std::holds_alternative<TokenCheck::Ok>(check.state))
    return {QStringLiteral("连接成功，可以发送到 Tovix"), Tone::Success};
  if (!token_saved) return {QStringLiteral("还没有配置 Token"), Tone::Muted};
  return {QStringLiteral("已保存，点「测试连接」确认可用"), Tone::Muted};
}

// The token input comes from the window, and this page adds the reveal action, the test button and
// the status line around it. The check runs in the window: sync() only shows its state.
class TovixPage : public Page {
 public:
  explicit TovixPage(SettingsWindow& window) : Page(QStringLiteral("Tovix")), window_(window) {
    auto* item = new QWidget;
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(8);
    QLineEdit* input = window.token_input();
    reveal_ = input->addAction(QIcon(icon("eye", theme().secondary_text, 16)), QLineEdit::TrailingPosition);
    reveal_->setObjectName("token-reveal");
    reveal_->setToolTip(QStringLiteral("显示"));
    QObject::connect(reveal_, &QAction::triggered, input, [this, input] {
      // Echo mode and reveal_shown_ flip together and the icon follows the flag. They agree only
      // if the input is in password mode when the page is built, as the flag starts out false.
      input->setEchoMode(input->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
      reveal_shown_ = !reveal_shown_;
      paint_reveal();
    });
    column->addWidget(input);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    check_ = new Button("check-token", QStringLiteral("测试连接"));
    QObject::connect(check_, &QPushButton::clicked, check_, [this] { window_.check_token(); });
    line->addWidget(check_);
    status_ = text({}, Tone::Muted, Size::ExtraSmall, true);
    status_->setObjectName("token-status");
    line->addWidget(status_, 1);
    column->addLayout(line);
    add_group(QStringLiteral("API Token"),
              QStringLiteral("在 Tovix App「设置 → 同步设置」里复制，只保存在本机。"))
        ->add(item);
  }

  void sync() override {
    const bool saved = !window_.host().settings().tovix_token.empty();
    const TokenCheck& check = window_.token_check();
    check_->set_loading(std::holds_alternative<TokenCheck::Checking>(check.state), saved);
    const Status s = status_of(check, saved);
    set_text(status_, s.text);
    set_tone(status_, s.tone);
    // The icon is drawn in a theme colour, so it has to be made again when the window turns dark
    // or light. As dark_ starts out false, the first update in a dark theme repaints it once.
    if (dark_ != app_is_dark()) paint_reveal();
  }

 private:
  void paint_reveal() {
    // Recording the theme with each repaint keeps sync() from drawing the icon again until the
    // theme changes.
    dark_ = app_is_dark();
    reveal_->setIcon(QIcon(icon(reveal_shown_ ? "eye-off" : "eye", theme().secondary_text, 16)));
  }

  SettingsWindow& window_;
  QAction* reveal_;
  bool reveal_shown_ = false;
  bool dark_ = false;
  Button* check_;
  QLabel* status_;
};

}  // namespace

Page* tovix_page(SettingsWindow& window) { return new TovixPage(window); }

}  // namespace qv::settings_window::detail
