// The pages made of standard items only: general, translation and meeting.

#include <fmt/format.h>

#include "core/log.h"
#include "platform/linux/autostart.h"
#include "settings_window/detail/pages.h"
#include "settings_window/settings_window.h"

namespace qv::settings_window::detail {
namespace {

// The autostart state is not part of the settings: a click changes it through the platform layer
// and sync() reads it back from there.
class GeneralPage : public Page {
 public:
  explicit GeneralPage(SettingsWindow& window) : Page(QStringLiteral("通用")), window_(window) {
    autostart_ = new Switch;
    autostart_->setObjectName("autostart");
    add_group()->add(
        item_row(QStringLiteral("开机自动启动"), QStringLiteral("登录后在系统托盘里待命。"), autostart_));
    QObject::connect(autostart_, &Switch::clicked, autostart_, [this](bool on) {
      // A failure is only logged. The refresh below runs in both cases, so after a failed change
      // the switch goes back to the real state.
      if (auto done = platform::set_launch_at_login(on); !done) {
        log_line(fmt::format("设置开机启动失败：{}", done.error().message()));
      }
      window_.refresh();
    });
  }
  // The entry file is the only record, so the switch asks the file system each time.
  void sync() override { autostart_->show_value(platform::launch_at_login()); }

 private:
  SettingsWindow& window_;
  Switch* autostart_;
};

// Each pair is the language code, which is saved and matched, followed by the label the user sees.
Dropdown::Options language_options() {
  return {{"zh", "简体中文"}, {"zh-Hant", "繁體中文"},
          {"en", "English"},  {"ja", "日本語"},
          {"ko", "한국어"},   {"fr", "fr"},
          {"de", "de"},       {"es", "es"},
          {"it", "it"},       {"pt", "pt"},
          {"ru", "ru"}};
}

// Both boxes offer the same languages. A choice goes to the host's set_language() instead of
// commit(), and the refresh after it reads both languages again, so a change to either one shows.
class TranslationPage : public Page {
 public:
  explicit TranslationPage(SettingsWindow& window) : Page(QStringLiteral("翻译")), window_(window) {
    Group* group =
        add_group(QStringLiteral("语言"), QStringLiteral("原文是主要语言时译成次要语言，否则译成主要语言。"));
    const auto options = language_options();
    primary_ = new Dropdown("primary-language", options);
    secondary_ = new Dropdown("secondary-language", options);
    group->add(item_row(QStringLiteral("主要语言"), QStringLiteral("通常是母语"), primary_));
    group->add(item_row(QStringLiteral("次要语言"), {}, secondary_));
    // The flag tells the shared handler which language its box sets. Both values are captured by
    // copy, because the loop variables are gone when a choice is made. The activated signal comes
    // only from the user, so show_value() in sync() does not save anything.
    for (auto [box, primary] : {std::pair{primary_, true}, std::pair{secondary_, false}}) {
      QObject::connect(box, &QComboBox::activated, box, [this, box, primary](int index) {
        window_.host().set_language(primary, box->value_at(index).toStdString());
        window_.refresh();
      });
    }
  }
  void sync() override {
    const settings::Settings& s = window_.host().settings();
    primary_->show_value(qs(s.primary_language));
    secondary_->show_value(qs(s.secondary_language));
  }

 private:
  SettingsWindow& window_;
  Dropdown* primary_;
  Dropdown* secondary_;
};

// The value is the number as text and 0 means no limit: 7 gives "7" with the label "7 天", and 0
// gives "0" with "永久".
Dropdown::Options day_options(std::initializer_list<std::uint32_t> days) {
  Dropdown::Options out;
  for (std::uint32_t d : days)
    out.emplace_back(QString::number(d), d == 0 ? QStringLiteral("永久") : QStringLiteral("%1 天").arg(d));
  return out;
}

// The retention boxes hold day counts as text, so sync() turns the saved numbers into the same
// form to find the matching entry: 90 is looked up as "90".
class MeetingPage : public Page {
 public:
  explicit MeetingPage(SettingsWindow& window) : Page(QStringLiteral("会议录制")), window_(window) {
    auto* open = new Button("open-meetings", QStringLiteral("打开"));
    QObject::connect(open, &QPushButton::clicked, open, [this] { window_.host().open_meetings(); });
    add_group()->add(item_row(QStringLiteral("会议记录"),
                              QStringLiteral("录过的会议、标记和想法，以及存入 Tovix 的状态。"), open));
    Group* keep = add_group(QStringLiteral("本机保留"),
                            QStringLiteral("只清理已存入 Tovix 的会议，没存入的一直保留。"));
    audio_ = new Dropdown("keep-audio-days", day_options({7, 30, 90, 0}));
    records_ = new Dropdown("keep-records-days", day_options({30, 90, 180, 0}));
    keep->add(
        item_row(QStringLiteral("录音"), QStringLiteral("到期删除本机录音，Tovix 里的不受影响。"), audio_));
    keep->add(item_row(QStringLiteral("标记与想法"),
                       QStringLiteral("到期删除本机的会议记录，Tovix 笔记里的引用保留。"), records_));
    // The last argument is the number of days used when the chosen value cannot be read as a
    // number.
    connect_retention(audio_, &settings::Meeting::keep_audio_days, 30);
    connect_retention(records_, &settings::Meeting::keep_records_days, 180);
  }
  void sync() override {
    const settings::Meeting& m = window_.host().settings().meeting;
    audio_->show_value(QString::number(m.keep_audio_days));
    records_->show_value(QString::number(m.keep_records_days));
  }

 private:
  // Ties a box to one retention field: save the choice, clean up under the new limit, then
  // refresh. Box, field and fallback are captured by value, as the handler outlives this call.
  void connect_retention(Dropdown* box, std::uint32_t settings::Meeting::*field, std::uint32_t fallback) {
    QObject::connect(box, &QComboBox::activated, box, [this, box, field, fallback](int index) {
      bool ok = false;
      // toUInt() returns 0 for text it cannot read, and 0 here means keeping forever. The ok flag
      // tells the two apart, so unreadable text gives the fallback while a real "0" stays 0.
      const uint days = box->value_at(index).toUInt(&ok);
      const std::uint32_t value = ok ? days : fallback;
      // The clean-up must wait for a successful save, or it would run for a choice that was not
      // stored. After going from 90 to 30 days it runs at once.
      if (!window_.commit([field, value](settings::Settings& s) { s.meeting.*field = value; })) return;
      window_.host().clean_up_meetings_now();
      window_.refresh();
    });
  }

  SettingsWindow& window_;
  Dropdown* audio_;
  Dropdown* records_;
};

}  // namespace

Page* general_page(SettingsWindow& window) { return new GeneralPage(window); }
Page* translation_page(SettingsWindow& window) { return new TranslationPage(window); }
Page* meeting_page(SettingsWindow& window) { return new MeetingPage(window); }

}  // namespace qv::settings_window::detail
