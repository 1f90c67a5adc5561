// The AI page: the model group, the two source switches, the prompt editor
// and the sync row.
#include <QHBoxLayout>
#include <QPlainTextEdit>

#include <algorithm>

#include "ai/config/store.h"
#include "settings_window/detail/ai_models.h"
#include "settings_window/detail/pages.h"

namespace qv::settings_window::detail {
namespace {

// The text box comes from the window, and adding it to this layout makes it a child of this part.
// The part adds only the reset button and the status label, and sync() updates just those two,
// leaving the text in the box alone.
class PromptEditor : public Part {
 public:
  explicit PromptEditor(SettingsWindow& window) : window_(window) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(8);
    QPlainTextEdit* input = window.prompt_input();
    input->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(input);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    reset_ = new Button("reset-prompt", QStringLiteral("恢复默认"));
    // The button is also the connection's context object, so the handler goes away with the
    // button.
    QObject::connect(reset_, &QPushButton::clicked, reset_, [this] { window_.reset_prompt(); });
    line->addWidget(reset_);
    status_ = text({}, Tone::Muted, Size::ExtraSmall);
    status_->setObjectName("prompt-status");
    line->addWidget(status_, 1);
    column->addLayout(line);
  }

  void sync() override {
    // An empty saved prompt stands for the default one. Any other saved text counts as custom and
    // enables the reset button.
    const bool custom = !window_.host().settings().ai.explain_prompt.empty();
    reset_->setEnabled(custom);
    set_text(status_, custom ? QStringLiteral("已自定义") : QStringLiteral("正在使用默认提示词"));
  }

 private:
  SettingsWindow& window_;
  Button* reset_;
  QLabel* status_;
};

// Shows the state of the model sync. Unlike the other parts here it reads the ai::config snapshot
// instead of the settings, so it needs the window only inside the click handler and keeps no
// member for it.
class SyncRow : public Part {
 public:
  explicit SyncRow(SettingsWindow& window) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    last_ = text({}, Tone::Normal, Size::Small);
    last_->setObjectName("sync-last");
    status_ = text({}, Tone::Muted, Size::ExtraSmall, true);
    status_->setObjectName("sync-status");
    texts->addWidget(last_);
    texts->addWidget(status_);
    row->addLayout(texts, 1);
    button_ = new Button("ai-sync", QStringLiteral("立即同步"));
    button_->set_icon_name("redo-2");
    // Capturing the reference parameter by reference binds to the window itself, so the handler
    // stays valid after the constructor returns, as long as the window outlives the button.
    QObject::connect(button_, &QPushButton::clicked, button_, [&window] {
      window.host().sync_models_now();
      // Refreshing after the request makes the row read a snapshot taken once the sync has been
      // asked for.
      window.refresh();
    });
    row->addWidget(button_);
    column->addLayout(row);
    warning_ = text(QStringLiteral("系统钥匙串不可用，模型密钥只保存在本次运行的内存里，重启后需要重新同步"),
                    Tone::Danger, Size::ExtraSmall, true);
    warning_->setObjectName("keyring-warning");
    column->addWidget(warning_);
  }

  void sync() override {
    // One snapshot serves the whole update, so the labels, the tone and the button describe the
    // same moment.
    const ai::config::Snapshot snap = ai::config::snapshot();
    set_text(last_, snap.synced_at
                        ? QStringLiteral("上次同步 %1").arg(QString::fromStdString(*snap.synced_at))
                        : QStringLiteral("还没有同步过"));
    set_text(status_, QString::fromStdString(snap.status));
    set_shown(status_, !snap.status.empty());
    // The condition groups as (problem or keyring warning), so a keyring warning alone also turns
    // the status line red.
    set_tone(status_, snap.problem || snap.keyring_warning ? Tone::Danger : Tone::Muted);
    button_->set_loading(snap.syncing);
    set_shown(warning_, snap.keyring_warning);
  }

 private:
  QLabel* last_;
  QLabel* status_;
  Button* button_;
  QLabel* warning_;
};

// Puts four parts and two switches into groups. Each part must also be in parts_, because sync()
// walks that list: a part that is only added to a group would be shown but not updated.
class AiPage : public Page {
 public:
  explicit AiPage(SettingsWindow& window) : Page(QStringLiteral("AI")), window_(window) {
    Group* models =
        add_group(QStringLiteral("模型"), QStringLiteral("点一行设为默认，解释卡片里也能临时切换。"));
    // The model card and the model list must be pushed first, since they are fetched below as
    // parts_[0] and parts_[1]. The later parts are added through parts_.back() right after their
    // own push.
    parts_.push_back(current_model(window));
    parts_.push_back(model_list(window));
    models->add(parts_[0]);
    models->add(parts_[1]);
    Group* sources = add_group(QStringLiteral("资料"), QStringLiteral("回答前先查资料，来源列在解释下方。"));
    web_ = source_switch(sources, "web-search", QStringLiteral("联网搜索"),
                         QStringLiteral("解释短词、专有名词和问题时先搜网页。"), &settings::Ai::web_search);
    notes_ = source_switch(sources, "notes", QStringLiteral("结合 Tovix 笔记"),
                           QStringLiteral("在你的 Tovix 笔记里找相关内容。"), &settings::Ai::notes);
    parts_.push_back(new PromptEditor(window));
    add_group(QStringLiteral("提示词"),
              QStringLiteral("决定 AI 解释的角色、格式和长度。{语言} 会换成主要语言。"))
        ->add(parts_.back());
    parts_.push_back(new SyncRow(window));
    add_group(QStringLiteral("同步"), QStringLiteral("模型列表来自 Tovix，密钥存在系统钥匙串。"))
        ->add(parts_.back());
  }

  void sync() override {
    const settings::Ai& ai = window_.host().settings().ai;
    web_->show_value(ai.web_search);
    notes_->show_value(ai.notes);
    for (Part* part : parts_) part->sync();
  }

 private:
  // The member pointer picks the setting, so one function serves both switches: with
  // &settings::Ai::notes a click writes s.ai.notes. It is captured by value because the handler
  // runs long after this call.
  Switch* source_switch(Group* group, const char* id, const QString& title, const QString& description,
                        bool settings::Ai::*flag) {
    auto* s = new Switch;
    s->setObjectName(id);
    group->add(item_row(title, description, s));
    QObject::connect(s, &Switch::clicked, s, [this, flag](bool on) {
      window_.commit([flag, on](settings::Settings& s) { s.ai.*flag = on; });
      // The refresh runs whatever commit() returns, so the switch ends up showing what the
      // settings hold rather than what was clicked.
      window_.refresh();
    });
    return s;
  }

  SettingsWindow& window_;
  std::vector<Part*> parts_;
  Switch* web_;
  Switch* notes_;
};

}  // namespace

Page* ai_page(SettingsWindow& window) { return new AiPage(window); }

}  // namespace qv::settings_window::detail
