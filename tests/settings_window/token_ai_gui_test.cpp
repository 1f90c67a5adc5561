// The token page against the fake note service, the AI page's model list,
// tests, prompt and sync row, and the meeting and About pages' items.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>

#include "ai/config/store.h"
#include "ai/prompt/prompt.h"
#include "app/gui/popups.h"
#include "explain/gui/explain.h"
#include "fakes/defaults.h"
#include "fakes/fake_services.h"
#include "fakes/provider_fakes.h"
#include "settings_window/detail/ai_models.h"
#include "settings_window/detail/ui.h"
#include "settings_window/window_fixture.h"
#include "tovix/tovix.h"

namespace qv::settings_window::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Types `text` into `w` key by key, as the keyboard would.
void type(QWidget* w, const QString& text) {
  // The event carries its character as text and no key code; a text input inserts that text. One
  // event per character means one edit per character, which the tests on saving and handing over
  // depend on.
  for (QChar c : text) {
    QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &down);
  }
}
void key(QWidget* w, int k, Qt::KeyboardModifiers mods = {}) {
  QKeyEvent down(QEvent::KeyPress, k, mods);
  QApplication::sendEvent(w, &down);
}

// Runs the token page against a fake note service. The fake is set as the endpoint before the
// window opens, so a check started from the page reaches it.
class TokenTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    add_note_service_defaults(fake);
    fake.use_as_endpoints();
    open_window();
    window()->show_page("Tovix");
  }
  QLineEdit* input() { return find<QLineEdit>("token-input"); }
  // Waits until the state is no longer Checking, so it returns true for a success and a failure
  // alike. It would also return true before a check has begun; call it after the click, which sets
  // Checking at once.
  bool check_done() {
    return wait_for(
        [&] { return !std::holds_alternative<TokenCheck::Checking>(window()->token_check().state); });
  }

  qv::test::FakeServices fake;
};

// The token is stored while typing, but the host hears of it later. Seven key presses (" tok-1 "
// with both blanks) must lead to one hand-over of the trimmed value and not to one for each
// partial token.
TEST_F(TokenTest, TypedTokenIsSavedTrimmedAndHandedOverOnceAfterTheLastKey) {
  EXPECT_EQ(text_of("token-status"), "还没有配置 Token");
  EXPECT_FALSE(find<QPushButton>("check-token")->isEnabled());
  type(input(), " tok-1 ");
  // Read without waiting: the save happens during the key event, unlike the hand-over to the host
  // further down.
  EXPECT_EQ(saved().tovix_token, "tok-1");
  EXPECT_EQ(input()->text(), " tok-1 ");  // the input keeps what was typed
  EXPECT_EQ(text_of("token-status"), "已保存，点「测试连接」确认可用");
  EXPECT_TRUE(find<QPushButton>("check-token")->isEnabled());
  ASSERT_TRUE(wait_for([&] { return !host.tokens.empty(); }));
  EXPECT_EQ(host.tokens, std::vector<std::string>{"tok-1"});
}

TEST_F(TokenTest, CheckShowsTheOutcomeAndBlankEditsKeepIt) {
  type(input(), "tok-1");
  click("check-token");
  EXPECT_EQ(text_of("token-status"), "正在连接 Tovix…");
  // The button stays off while a check runs, so a second one cannot start beside it.
  EXPECT_FALSE(find<QPushButton>("check-token")->isEnabled());
  ASSERT_TRUE(check_done());
  EXPECT_EQ(text_of("token-status"), "连接成功，可以发送到 Tovix");
  EXPECT_TRUE(find<QPushButton>("check-token")->isEnabled());

  // With the file gone, any write would create it again, so its absence afterwards proves that
  // nothing was stored.
  fs::remove(settings_file());
  // Appends two blanks to "tok-1". The trimmed value equals the stored one, so this counts as no
  // change and the earlier result still applies.
  type(input(), "  ");  // only white space at the end: nothing stored, the result stays
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(text_of("token-status"), "连接成功，可以发送到 Tovix");

  // With everything selected, the first typed character replaces the old token.
  input()->selectAll();
  type(input(), "expired");
  click("check-token");
  ASSERT_TRUE(check_done());
  // The expected text comes from asking the service directly with the same token, so the page must
  // pass on the service's message unchanged.
  EXPECT_EQ(text_of("token-status").toStdString(), tovix::verify_token("expired").error().message());
}

TEST_F(TokenTest, ClearingStoresTheEmptyToken) {
  type(input(), "tok-1");
  // The first hand-over has to happen before the input is cleared. Otherwise the delay could merge
  // both edits into one and the count would not reach two.
  ASSERT_TRUE(wait_for([&] { return host.tokens.size() == 1; }));
  input()->selectAll();
  key(input(), Qt::Key_Backspace);
  EXPECT_EQ(saved().tovix_token, "");
  EXPECT_EQ(text_of("token-status"), "还没有配置 Token");
  EXPECT_FALSE(find<QPushButton>("check-token")->isEnabled());
  ASSERT_TRUE(wait_for([&] { return host.tokens.size() == 2; }));
  // An emptied token is handed over too, as an empty string, so the host learns that the old one
  // no longer holds.
  EXPECT_EQ(host.tokens.back(), "");
}

TEST_F(TokenTest, ATokenWithALineBreakNeverReachesTheService) {
  // Set in the state directly, as a damaged settings file might do, and not through the input. The
  // refresh lets the page see it and enables the button, which was off while no token existed.
  app::gui::state().settings.tovix_token = "abc\ndef";
  window()->refresh();
  click("check-token");
  ASSERT_TRUE(check_done());
  EXPECT_TRUE(std::holds_alternative<TokenCheck::Failed>(window()->token_check().state));
  // The check has to fail before a request is made; the fake service records none.
  EXPECT_TRUE(fake.requests().empty());
}

// The model store is shared by the process, so it is emptied before and after each test. The
// window is not opened here, because most tests prepare settings or models first.
class AiTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ai::config::testing::reset();
  }
  void TearDown() override {
    ai::config::testing::reset();
    WindowTest::TearDown();
  }
  // One provider section with `n` models, the first able to call tools.
  static void provider_models(int n) {
    auto locked = ai::config::lock_state();
    locked->loaded = true;
    locked->store.providers = {{"p1", "OpenAI", "openai", "https://api.openai.example/v1", true, 0}};
    // Models are added to those already present, so a caller that runs this repeatedly has to
    // reset the store in between.
    for (int i = 0; i < n; ++i) {
      const std::string id = "m" + std::to_string(i);
      locked->store.models.push_back({"r" + id, "p1", id, "GPT " + id, true, i, i == 0});
    }
  }
  // Row names follow the model reference: provider:p1:m3 has the row ai-model-provider:p1:m3.
  static QString row(const std::string& reference) { return QString::fromStdString("ai-model-" + reference); }
};

// Checks when the search box appears and which rows remain for a query. A match on a section title
// keeps all rows of that section, even those whose own label does not match.
TEST_F(AiTest, SearchShowsFromEightModelsAndFiltersByLabelOrSection) {
  struct Case {
    const char* name;
    // Three rows exist without any provider: follow, Flash and Pro. Four models from the provider
    // therefore make seven rows, and five make eight, the number at which the search box appears.
    int provider_models;
    const char* query;
    bool search_shown;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
    bool no_match;
  };
  const Case cases[] = {
      {"seven models: no search, nothing filtered",
       4,
       "zzz",
       false,
       {"official:tovix-pro", "provider:p1:m3"},
       {},
       false},
      {"eight models: the search box", 5, "", true, {"follow", "provider:p1:m4"}, {}, false},
      {"label in any case, trimmed",
       5,
       "  FLASH ",
       true,
       {"official:tovix-flash"},
       {"official:tovix-pro", "follow", "provider:p1:m0"},
       false},
      {"a section title shows its items; a label too",
       5,
       "tovix",
       true,
       {"official:tovix-flash", "official:tovix-pro", "follow"},
       {"provider:p1:m0"},
       false},
      {"a provider title shows all its models",
       5,
       "openai",
       true,
       {"provider:p1:m0", "provider:p1:m4"},
       {"follow"},
       false},
      {"nothing matches", 5, "zzz", true, {}, {"follow", "provider:p1:m0"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset the models of the previous case would add up and shift the count that
    // decides on the search box.
    ai::config::testing::reset();
    provider_models(c.provider_models);
    open_window();
    window()->show_page("AI");
    // The text is set even when the box is hidden. In the seven-model case "zzz" must therefore
    // filter nothing.
    find<QLineEdit>("model-search")->setText(QString::fromUtf8(c.query));
    EXPECT_EQ(shown("model-search"), c.search_shown);
    for (const auto& id : c.shown) EXPECT_TRUE(shown(row(id))) << id;
    for (const auto& id : c.hidden) EXPECT_FALSE(shown(row(id))) << id;
    EXPECT_EQ(shown_text("没有匹配的模型"), c.no_match);
    // A search without results must not be mistaken for a list that was not synced; the provider's
    // models exist in each case.
    EXPECT_FALSE(shown_text("还没有同步到其他模型。在 Tovix 里添加提供商后，到下方「同步」再拉一次。"));
    window()->close();
  }
}

TEST_F(AiTest, ClickingARowChoosesItsModel) {
  open_window();
  window()->show_page("AI");
  // No provider model has been added here, so the hint about syncing belongs on the page.
  EXPECT_TRUE(shown_text("还没有同步到其他模型。在 Tovix 里添加提供商后，到下方「同步」再拉一次。"));
  EXPECT_EQ(text_of("current-model-sub"), "跟随你在 Tovix 里选的默认模型");
  mouse_click(find(row("official:tovix-pro")));
  EXPECT_EQ(saved().ai.explain_model, "official:tovix-pro");
  EXPECT_EQ(find<QLabel>("current-model-label")->text(), "Tovix · Pro");
  EXPECT_EQ(text_of("current-model-sub"), "支持工具调用，解释时可以再搜索");

  // A stored reference can outlive its model. The page then shows the follow entry's text in place
  // of a name it cannot look up.
  app::gui::state().settings.ai.explain_model = "provider:gone:model";  // listed nowhere: shown as follow
  window()->refresh();
  EXPECT_EQ(text_of("current-model-sub"), "跟随你在 Tovix 里选的默认模型");
}

TEST_F(AiTest, TestingWithoutTokenFailsAtOnceInTheRowAndTheCard) {
  // The model under test is also the chosen one, so its result has to appear both in the row and
  // in the card of the current model.
  app::gui::state().settings.ai.explain_model = "official:tovix-pro";
  open_window();
  window()->show_page("AI");
  click("probe-official:tovix-pro");
  EXPECT_TRUE(shown_text("还没有配置 Tovix Token"));
  EXPECT_TRUE(shown("probe-current-line"));
  // Checked right after the click without waiting: the failure comes at once, so both buttons are
  // ready again.
  EXPECT_EQ(find<QPushButton>("probe-current")->text(), "测试");
  EXPECT_TRUE(find<QPushButton>("probe-official:tovix-pro")->isEnabled());
}

// The test's answer comes back from the AI runtime while the window keeps running.
TEST_F(AiTest, TestingAModelShowsItsAnswerInTheRow) {
  qv::test::FakeServices fake;
  fake.use_as_endpoints();
  // The fake gateway answers the chat request with an event stream whose text is "OK", the reply
  // expected at the end.
  fake.on("POST", qv::test::providers::kGatewayChatPath,
          qv::test::providers::sse(fake, qv::test::providers::openai_answer({{"OK"}, {}, "", {}})));
  // Without a token the test would fail at once and not reach the fake gateway.
  app::gui::state().settings.tovix_token = "tok";
  open_window();
  window()->show_page("AI");
  click("probe-official:tovix-pro");
  EXPECT_FALSE(find<QPushButton>("probe-official:tovix-pro")->isEnabled());
  // The entry may not exist yet, so it is looked up before its state is read. Only a finished
  // answer ends the wait; a failed test would let it run out.
  ASSERT_TRUE(wait_for([&] {
    const auto it = window()->probes().find("official:tovix-pro");
    return it != window()->probes().end() && std::holds_alternative<ai::Probe>(it->second.state);
  }));
  EXPECT_EQ(std::get<ai::Probe>(window()->probes().at("official:tovix-pro").state).reply, "OK");
  EXPECT_TRUE(find<QPushButton>("probe-official:tovix-pro")->isEnabled());
}

// Checks the wording alone, without a window. Times are rounded to a tenth of a second: 1260 ms
// reads as 1.3 and 100 ms as 0.1. The reply appears only in the detailed form, cut after forty
// characters.
TEST(ProbeText, ResultLines) {
  const std::string fifty(50, 'x');
  struct Case {
    const char* name;
    ProbeState state;
    bool detailed;
    QString want;
  };
  const Case cases[] = {
      {"card line with the reply", {ai::Probe{"OK", 1260ms}}, true, "可用 · 1.3 秒 · 回复「OK」"},
      {"row line without it", {ai::Probe{"OK", 1260ms}}, false, "可用 · 1.3 秒"},
      {"reply cut to forty characters",
       {ai::Probe{fifty, 2s}},
       true,
       QString::fromStdString("可用 · 2.0 秒 · 回复「" + std::string(40, 'x') + "」")},
      {"forty characters, not bytes", {ai::Probe{"好好好", 100ms}}, true, "可用 · 0.1 秒 · 回复「好好好」"},
      {"failure text in full", {ProbeState::Failed{"超过 60 秒没有完成"}}, true, "超过 60 秒没有完成"},
      {"running shows nothing", {ProbeState::Running{}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::probe_text(c.state, c.detailed), c.want);
  }
}

TEST_F(AiTest, PromptStoresEmptyForTheDefaultAndResets) {
  open_window();
  window()->show_page("AI");
  QPlainTextEdit* prompt = find<QPlainTextEdit>("prompt-input");
  // Built from pointer and length, so the conversion does not depend on a terminating zero.
  const QString def = QString::fromUtf8(ai::prompt::kDefaultPrompt.data(), ai::prompt::kDefaultPrompt.size());
  EXPECT_EQ(prompt->toPlainText(), def);

  // Blank lines and spaces around the default text do not make it a custom prompt, so the setting
  // stays empty.
  prompt->setPlainText("\n\n" + def + "\n ");
  EXPECT_EQ(saved().ai.explain_prompt, "");
  // The setting is saved with the edit itself, but the status line and the reset button are read
  // after a refresh.
  window()->refresh();
  EXPECT_EQ(text_of("prompt-status"), "正在使用默认提示词");
  EXPECT_FALSE(find<QPushButton>("reset-prompt")->isEnabled());

  // A single added character is enough to count as custom, and it is stored with the full text.
  prompt->setPlainText(def + "!");
  EXPECT_EQ(QString::fromStdString(saved().ai.explain_prompt), def + "!");
  window()->refresh();
  EXPECT_EQ(text_of("prompt-status"), "已自定义");
  click("reset-prompt");
  EXPECT_EQ(prompt->toPlainText(), def);
  EXPECT_EQ(saved().ai.explain_prompt, "");
  EXPECT_FALSE(find<QPushButton>("reset-prompt")->isEnabled());
}

// Two rules meet here: a prompt of blanks opens with the default text in the input, while the
// status goes by the stored value, which is not empty. The reset button therefore stays on and can
// clear it.
TEST_F(AiTest, AWhiteSpacePromptOpensWithTheDefaultTextButCountsAsCustom) {
  app::gui::state().settings.ai.explain_prompt = "   ";
  open_window();
  const QString def = QString::fromUtf8(ai::prompt::kDefaultPrompt.data(), ai::prompt::kDefaultPrompt.size());
  EXPECT_EQ(find<QPlainTextEdit>("prompt-input")->toPlainText(), def);
  EXPECT_EQ(text_of("prompt-status"), "已自定义");
  EXPECT_TRUE(find<QPushButton>("reset-prompt")->isEnabled());
}

TEST_F(AiTest, SyncWithoutTokenShowsWhyInTheDangerColour) {
  // The sync button works through the explainer, which this test has to create itself. It is
  // released again at the end, since the application state lives longer than the test.
  app::gui::state().explainer =
      std::make_unique<explain::Controller>(app::gui::explain_host(app::gui::state()));
  open_window();
  EXPECT_EQ(text_of("sync-last"), "还没有同步过");
  // The status line stays hidden until a sync has something to say, so its text below can come
  // only from the click.
  EXPECT_FALSE(shown("sync-status"));
  click("ai-sync");
  EXPECT_EQ(text_of("sync-status"), "还没有配置 Tovix Token");
  EXPECT_EQ(find<QLabel>("sync-status")->palette().color(QPalette::WindowText), detail::theme().danger);
  EXPECT_TRUE(find<QPushButton>("ai-sync")->isEnabled());
  app::gui::state().explainer.reset();
}

TEST_F(WindowTest, MeetingRetentionSavesAndCleansUp) {
  // A number of days outside the usual choices must still be shown, here as the bare value 45
  // beside the regular "30 天".
  app::gui::state().settings.meeting.keep_records_days = 45;
  open_window();
  EXPECT_EQ(find<QComboBox>("keep-records-days")->currentText(), "45");
  EXPECT_EQ(find<QComboBox>("keep-audio-days")->currentText(), "30 天");
  // Drops the calls made while the window opened, so the list below holds just what the new choice
  // caused.
  host.calls.clear();
  choose("keep-audio-days", "0");
  EXPECT_EQ(saved().meeting.keep_audio_days, 0u);
  // Saving one period must leave the other as it was, including a value like 45 that the list does
  // not normally offer.
  EXPECT_EQ(saved().meeting.keep_records_days, 45u);
  // Exactly one clean-up follows the change. The value 0 stands for keeping recordings for good
  // and is shown as "永久".
  EXPECT_EQ(host.calls, std::vector<std::string>{"clean-up"});
  EXPECT_EQ(find<QComboBox>("keep-audio-days")->currentText(), "永久");
  click("open-meetings");
  EXPECT_EQ(host.calls.back(), "meetings");
}

TEST_F(WindowTest, AboutRows) {
  open_window();
  EXPECT_EQ(text_of("about-translation"), "Tovix Toolkit");
  // The row shows the model folder taken from the environment, so the variable has to be set when
  // this runs.
  EXPECT_EQ(text_of("about-ocr-models").toStdString(), std::getenv("QV_MODELS_DIR"));
  EXPECT_NE(window()->findChild<QWidget*>("about-update-area"), nullptr);
}

}  // namespace
}  // namespace qv::settings_window::test
