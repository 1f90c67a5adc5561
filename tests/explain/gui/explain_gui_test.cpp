// The explanation engine on the UI thread: start-up and sync button, whole runs
// into the card against the fake gateway, restarts, cancelling, and the rules
// by which a batch changes the card.
#include "explain/gui/explain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include <atomic>

#include <fmt/format.h>

#include "ai/config/keys.h"
#include "ai/config/models.h"
#include "ai/config/store.h"
#include "ai/sync/sync.h"
#include "app/gui/gui_fixture.h"
#include "app/gui/popups.h"
#include "fakes/gateway_search.h"
#include "fakes/gateway_sync.h"
#include "fakes/provider_fakes.h"
#include "platform/linux/keyring.h"
#include "popup/gui/card_view.h"
#include "popup/gui/detail/answer_view.h"
#include "support/gui/process_until.h"
#include "support/paths.h"

namespace qv::explain {
namespace {

using namespace std::chrono_literals;
namespace pf = test::providers;
using popup::gui::CardView;
using test::FakeServices;
using test::process_until;

// Short, so that waiting five periods (100 ms) gives the re-sync task several chances to do
// something it should not.
constexpr auto kResync = 20ms;

// Answers the n-th request with the n-th handler (the last one from then on).
FakeServices::Handler in_turn(std::vector<FakeServices::Handler> handlers) {
  // The counter is shared because copies of the returned handler must count together, and atomic
  // because requests may arrive on different threads. With two handlers, requests 0, 1, 2 get
  // handlers 0, 1, 1. The list must not be empty.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  return [handlers, next](const httplib::Request& req, httplib::Response& res) {
    std::size_t i = std::min(next->fetch_add(1), handlers.size() - 1);
    handlers[i](req, res);
  };
}

// Runs the event loop for `span`, for checks that something does not happen.
void pump_for(std::chrono::milliseconds span) {
  QElapsedTimer clock;
  clock.start();
  // The limit is one second longer than the span, so it is the clock condition that ends the wait
  // and not the timeout.
  process_until([&] { return clock.elapsed() >= span.count(); }, span + 1s);
}

// Null when no popup is open, and also when the open one is not a card.
CardView* card_view() { return qobject_cast<CardView*>(app::gui::state().popup.data()); }

// Flattens a phase to one string, so that a single comparison covers the kind, the text and the
// buttons. A failure ends in S if it offers the settings and R if it offers a retry, so
// "Failed:x:SR" has both.
std::string phase_text(const popup::Phase& phase) {
  if (auto* s = std::get_if<popup::Streaming>(&phase)) return "Streaming:" + s->text;
  if (auto* d = std::get_if<popup::Done>(&phase)) return "Done:" + d->text;
  if (auto* f = std::get_if<popup::Failed>(&phase))
    return fmt::format("Failed:{}:{}{}", f->failure.message, f->failure.open_settings ? "S" : "",
                       f->failure.retry ? "R" : "");
  return "Waiting";
}

// A running explanation has a timer with this name under the application object. The tests take
// its absence as the sign that a run has ended, whether it finished, failed or was cancelled.
bool pumps_running() { return !qApp->findChildren<QTimer*>("explain-pump").isEmpty(); }

// The application's one controller.
Controller& explainer() { return *app::gui::state().explainer; }

// Puts a controller with `periods` in the application's place.
void use_controller(Periods periods) {
  // The new controller is fully built before the assignment destroys the old one. Its run numbers
  // start afresh, which is why tests can expect run 1.
  app::gui::state().explainer =
      std::make_unique<Controller>(app::gui::explain_host(app::gui::state()), periods);
}

// Gives each test a reset AI configuration, a new controller and a fake gateway. Tests that need a
// chat reply set it with answer_with, and they watch progress through the card, the pump timers
// and the recorded requests.
class Explain : public app::gui::test::GuiState {
 protected:
  void SetUp() override {
    GuiState::SetUp();
    ai::config::testing::reset();
    use_controller({kResync, 5ms});
    app::gui::state().card_timings.frame_interval = 0ms;
    test::add_sync_defaults(fake);
    test::add_search_defaults(fake);
    fake.use_as_endpoints();
  }
  void TearDown() override {
    // Cancelling comes first, because a stalled stream would otherwise keep its pump alive and the
    // wait below would time out. The configuration is reset only after that wait, so a sync still
    // under way cannot write into the cleared state.
    app::gui::close_popup_and_cancel_explanation();
    // Nothing of this test may reach the next one.
    EXPECT_TRUE(process_until([] { return !pumps_running() && !ai::config::is_syncing(); }));
    ai::config::testing::reset();
    GuiState::TearDown();
  }

  std::size_t syncs() const { return fake.requests_to(ai::sync::kSyncPath).size(); }
  std::size_t chats() const { return fake.requests_to(pf::kGatewayChatPath).size(); }

  // The n-th chat request of the test gets the n-th handler, and later ones repeat the last.
  void answer_with(std::vector<FakeServices::Handler> handlers) {
    fake.on("POST", pf::kGatewayChatPath, in_turn(std::move(handlers)));
  }
  FakeServices::Handler answer(std::vector<std::string> pieces) {
    return pf::sse(fake, pf::openai_answer({std::move(pieces), {}, "", {}}));
  }
  // A stream that says `piece` and then nothing until the client goes.
  FakeServices::Handler stalled(const std::string& piece) {
    // Holds a run in the Streaming phase for as long as the test needs, so it can be restarted or
    // cancelled in the middle of an answer.
    return pf::sse(fake, {test::Chunk{pf::openai_chunk({{"content", piece}})}}, pf::Ending::Silent);
  }

  FakeServices fake;
};

TEST_F(Explain, StartHandsOverTheSavedTokenAndResyncsWhileOneIsSaved) {
  // An empty token wipes what an earlier sync left and asks nothing.
  ai::config::lock_state()->store.providers = {
      // A provider left by an earlier sync, there to show that start() with an empty token removes
      // it.
      ai::config::Provider{"p1", "P", "openai", fake.url(), true, 0}};
  explainer().start();
  EXPECT_TRUE(ai::config::lock_state()->store.providers.empty());
  pump_for(5 * kResync);
  EXPECT_EQ(syncs(), 0u);

  // Only the setting changes and nothing is called, so the sync that follows shows that the
  // running task reads the token anew.
  app::gui::state().settings.tovix_token = "tok";
  // Waits for the request and also for the sync to end, since the store is read next. With a
  // period of 20 ms more than one sync may have happened, hence >= 1.
  ASSERT_TRUE(process_until([&] { return syncs() >= 1 && !ai::config::is_syncing(); }));
  EXPECT_EQ(fake.requests_to(ai::sync::kSyncPath)[0].header("Authorization"), "tok");
  EXPECT_FALSE(ai::config::lock_state()->store.providers.empty());

  // Removed again (or white space only): the re-sync task calls nothing.
  app::gui::state().settings.tovix_token = " \u3000";
  // Lets a sync that began with the old token finish before the count is taken; otherwise it could
  // raise the count later and look like a new one.
  ASSERT_TRUE(process_until([] { return !ai::config::is_syncing(); }));
  const std::size_t before = syncs();
  pump_for(5 * kResync);
  EXPECT_EQ(syncs(), before);
}

TEST_F(Explain, StartWithATokenSyncsAtOnce) {
  use_controller({600s, 5ms});
  app::gui::state().settings.tovix_token = "tok";
  explainer().start();
  // The re-sync period is 600 s, so a sync seen now came from start itself.
  ASSERT_TRUE(process_until([&] { return syncs() == 1 && !ai::config::is_syncing(); }));
  // The status does not speak of the token, so the saved one was accepted as configured.
  EXPECT_EQ(ai::config::snapshot().status.find("Tovix Token"), std::string::npos);
}

// What the keyring holds for `provider`, read as another program would.
std::optional<std::string> in_keyring(const std::string& provider) {
  namespace kr = platform::keyring;
  auto entry = kr::open(ai::config::kKeyringService, provider, kr::Options{60s});
  EXPECT_TRUE(entry) << entry.error().text;
  if (!entry) return std::nullopt;
  auto pw = kr::get_password(*entry);
  if (pw) return *pw;
  // Only a missing entry counts as "no key". Another keyring failure also returns nullopt but
  // fails the test, so it cannot pass for an absent key.
  EXPECT_EQ(pw.error().kind, kr::Failure::Kind::NoEntry) << pw.error().text;
  return std::nullopt;
}

// A desktop without a login keyring asks for a new keyring's password at the
// first write: start-up leaves the keyring alone until a key is needed.
TEST_F(Explain, StartUpSyncWritesNoKeyUntilOneIsNeeded) {
  // Removes what an earlier run may have left in the keyring, or the checks for absence below
  // would fail. There may be nothing to delete, so the result is ignored.
  for (const char* id : {"demo-openai", "demo-deepseek"}) {
    auto entry = platform::keyring::open(ai::config::kKeyringService, id, platform::keyring::Options{60s});
    ASSERT_TRUE(entry);
    (void)platform::keyring::delete_password(*entry);
  }
  use_controller({600s, 5ms});
  app::gui::state().settings.tovix_token = "tok";
  explainer().start();
  ASSERT_TRUE(process_until([&] { return syncs() == 1 && !ai::config::is_syncing(); }));
  EXPECT_EQ(in_keyring("demo-openai"), std::nullopt);
  EXPECT_EQ(in_keyring("demo-deepseek"), std::nullopt);
  // The keys are at hand all the same, and waiting is no keyring failure.
  EXPECT_FALSE(ai::config::snapshot().keyring_warning);

  // The first request for a secret is what triggers the writing. One key is asked for, yet both
  // end up in the keyring.
  EXPECT_EQ(ai::config::secret("demo-deepseek"), "sk-demo-deepseek-0123456789");
  EXPECT_EQ(in_keyring("demo-openai"), "sk-demo-openai-0123456789");
  EXPECT_EQ(in_keyring("demo-deepseek"), "sk-demo-deepseek-0123456789");
  // The store also remembers that its secrets have been written.
  EXPECT_TRUE(ai::config::lock_state()->store.secrets_persisted);
}

TEST_F(Explain, SyncNowNeedsASavedToken) {
  // Without a token the refusal is immediate: the status is set before the call returns, and no
  // request goes out.
  explainer().sync_now();
  EXPECT_EQ(ai::config::snapshot().status, "还没有配置 Tovix Token");
  EXPECT_EQ(syncs(), 0u);

  app::gui::state().settings.tovix_token = "tok";
  explainer().sync_now();
  ASSERT_TRUE(process_until([&] { return syncs() == 1 && !ai::config::is_syncing(); }));
  // The earlier complaint must not stay in the status once a sync has run.
  EXPECT_NE(ai::config::snapshot().status, "还没有配置 Tovix Token");
}

TEST_F(Explain, RunStreamsIntoAnExplanationCardUntilDone) {
  app::gui::state().settings.tovix_token = "tok";
  answer_with({answer({"熵是", "混乱度{{cite:n1}}"})});
  const placement::Anchor at{100, 200, 20};
  // The spaces and the line break around the text are trimmed, so the card and the remembered
  // request both hold only the four characters between them.
  explainer().run("  什么是熵\n", at, std::nullopt);

  CardView* view = card_view();
  ASSERT_NE(view, nullptr);
  // A reference to the live card, not a copy: the checks after the wait read what the run has
  // changed in the meantime.
  const popup::Popup& card = view->card();
  EXPECT_TRUE(card.explanation);
  EXPECT_EQ(card.title, "AI 解释");
  EXPECT_EQ(card.source, "什么是熵");
  EXPECT_EQ(card.run, 1u);
  EXPECT_EQ(card.status, "准备中…");
  ASSERT_TRUE(card.model);
  EXPECT_EQ(card.model->model, "follow");
  EXPECT_EQ(card.model->label, ai::config::resolve("follow").label());
  // The job has the same number as the card's run; that number is how later batches are matched to
  // the card.
  EXPECT_EQ(explainer().running_job(), 1u);
  auto pending = explainer().last();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->text, "什么是熵");
  EXPECT_EQ(pending->anchor->x, 100);
  // The caller chose no model, so none is remembered, although the card shows "follow". A retry
  // thus makes the same open choice again.
  EXPECT_FALSE(pending->model);

  // Until the pump has gone the card may still change, so the final text is checked only after
  // this.
  ASSERT_TRUE(process_until([&] { return !pumps_running(); })) << phase_text(card.phase);
  EXPECT_EQ(phase_text(card.phase), "Done:熵是混乱度{{cite:n1}}");
  EXPECT_EQ(card.status, "");
  // The chat reply carries only the marker {{cite:n1}}; the source behind it comes from the search
  // made before the chat.
  ASSERT_FALSE(card.citations.empty());
  EXPECT_EQ(card.citations[0].id, "n1");
  EXPECT_EQ(chats(), 1u);
  // The chat request carries the token in its own header, whereas the sync request uses
  // Authorization.
  EXPECT_EQ(fake.requests_to(pf::kGatewayChatPath)[0].header("tovix-session"), "tok");
  // Saves a picture for people to look at; nothing compares it.
  view->grab().save(QString::fromStdString(qv::test::build_path("explain-done.png")));
}

TEST_F(Explain, ASecondRunRestartsTheOpenCardAndTheFirstRunIsNotHeardAgain) {
  app::gui::state().settings.tovix_token = "tok";
  // The first run gets the stream that stalls. The second run gets the full answer, and so does
  // the retry at the end, because the last handler repeats.
  answer_with({stalled("旧的回答"), answer({"新的回答，用了另一个模型"})});
  explainer().run("熵", std::nullopt, std::nullopt);
  CardView* view = card_view();
  ASSERT_NE(view, nullptr);
  // The restart must hit a run that has already put text on the card, so that clearing the old
  // text is really tested.
  ASSERT_TRUE(process_until([&] { return phase_text(view->card().phase) == "Streaming:旧的回答"; }));

  // The model menu's choice: same window, new run, the old text and anchor.
  view->hooks().rerun_with("official:tovix-pro");
  EXPECT_EQ(card_view(), view);
  // Stays valid through all three runs because the window, and the card in it, are reused.
  const popup::Popup& card = view->card();
  EXPECT_EQ(card.run, 2u);
  EXPECT_EQ(card.status, "准备中…");
  EXPECT_EQ(phase_text(card.phase), "Waiting");
  EXPECT_EQ(card.model->model, "official:tovix-pro");
  EXPECT_EQ(card.model->label, ai::config::resolve("official:tovix-pro").label());
  EXPECT_EQ(explainer().last()->model, "official:tovix-pro");
  EXPECT_EQ(explainer().running_job(), 2u);

  // A batch of the first run that was already under way changes nothing.
  Batch late;
  late.text = "迟到的";
  late.done = true;
  // The card is now at run 2, so a batch marked 1 must be ignored even though it carries text and
  // the end of the answer.
  explainer().apply(1, late);
  EXPECT_EQ(phase_text(card.phase), "Waiting");

  ASSERT_TRUE(process_until([&] { return !pumps_running(); })) << phase_text(card.phase);
  EXPECT_EQ(phase_text(card.phase), "Done:新的回答，用了另一个模型");
  EXPECT_EQ(chats(), 2u);

  // Retry repeats the last request with its model.
  view->hooks().retry_explain();
  EXPECT_EQ(card_view(), view);
  EXPECT_EQ(card.run, 3u);
  EXPECT_EQ(card.model->model, "official:tovix-pro");
  ASSERT_TRUE(process_until([&] { return !pumps_running(); }));
  EXPECT_EQ(phase_text(card.phase), "Done:新的回答，用了另一个模型");
}

TEST_F(Explain, AnotherCardIsReplacedByANewExplanationCard) {
  app::gui::state().settings.tovix_token = "tok";
  answer_with({answer({"答案足够长了"})});
  ASSERT_TRUE(
      app::gui::open_popup(popup::Popup::create("划词翻译", "x", popup::Done{"y"}, ""), std::nullopt));
  const app::gui::WindowHandle translation = app::gui::state().popup;
  // The open card is a translation and not an explanation, so it cannot be restarted in place and
  // a new window takes over.
  explainer().run("熵", std::nullopt, "official:tovix-pro");
  ASSERT_NE(card_view(), nullptr);
  EXPECT_NE(app::gui::state().popup, translation);
  EXPECT_TRUE(card_view()->card().explanation);
  EXPECT_EQ(card_view()->card().model->model, "official:tovix-pro");
  ASSERT_TRUE(process_until([&] { return !pumps_running(); }));
  EXPECT_EQ(phase_text(card_view()->card().phase), "Done:答案足够长了");
}

TEST_F(Explain, ClosingTheCardCancelsTheJob) {
  app::gui::state().settings.tovix_token = "tok";
  answer_with({stalled("一半")});
  explainer().run("熵", std::nullopt, std::nullopt);
  // Waits for text first, so that the close interrupts a stream in progress and not a run that is
  // still being prepared.
  ASSERT_TRUE(process_until([&] { return phase_text(card_view()->card().phase) == "Streaming:一半"; }));
  ASSERT_TRUE(pumps_running());

  app::gui::close_popup_and_cancel_explanation();
  EXPECT_EQ(explainer().running_job(), std::nullopt);
  // The stream would stay open for minutes: the pump ends only because the
  // aborted job closed its channel.
  EXPECT_TRUE(process_until([] { return !pumps_running(); }, 10s));
  explainer().cancel();  // nothing left to cancel
}

TEST_F(Explain, WithoutATokenOrTextNothingRuns) {
  // Text that is blank after trimming, including the wide space U+3000, ends the call before a
  // card is opened.
  explainer().run(" \u3000\n", std::nullopt, std::nullopt);
  EXPECT_EQ(app::gui::state().popup, nullptr);

  ::testing::internal::CaptureStderr();
  // Stderr is captured around this call because the failure is logged as well as shown on a card.
  explainer().run("熵", placement::Anchor{1, 2, 3}, std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[AI 解释] 失败：还没有配置 Tovix Token"), std::string::npos) << err;
  CardView* view = card_view();
  ASSERT_NE(view, nullptr);
  // The failure is shown on a card not marked as an explanation, and nothing is remembered as the
  // last request, so there is nothing to repeat.
  EXPECT_FALSE(view->card().explanation);
  EXPECT_EQ(view->card().title, "AI 解释");
  EXPECT_EQ(phase_text(view->card().phase),
            "Failed:还没有配置 Tovix Token，在设置里填好后就能使用 AI 解释。:S");
  EXPECT_FALSE(explainer().last());
  EXPECT_EQ(explainer().running_job(), std::nullopt);
  EXPECT_EQ(chats(), 0u);

  // Retry and the model menu with nothing remembered do nothing.
  view->hooks().retry_explain();
  explainer().rerun_with("official:tovix-pro");
  EXPECT_EQ(card_view(), view);
  EXPECT_FALSE(explainer().last());

  // No run id was taken.
  app::gui::state().settings.tovix_token = "tok";
  answer_with({answer({"好"})});
  explainer().run("熵", std::nullopt, std::nullopt);
  // Run 1 shows that the refused calls above did not use up a number.
  EXPECT_EQ(card_view()->card().run, 1u);
}

TEST_F(Explain, DrainFoldsOneTicksEvents) {
  auto [tx, rx] = ai::event_channel();
  using namespace ai::event;
  const std::vector<ai::Source> first{{"n1", "a", "", "s", std::nullopt, "id1"}};
  const std::vector<ai::Source> second{{"w1", "b", "b.com", "t", "https://b.com", std::nullopt}};
  // One tick's worth of events with repeats of several kinds, to show how each is folded: the last
  // status, source list and failure win, notices are collected in order, and the pieces of text
  // are joined.
  for (ai::Event e : std::vector<ai::Event>{Status{"搜索笔记…"}, Status{"思考中…"}, Notice{"一"}, Thinking{},
                                            Delta{"甲"}, ToolCall{"search_web", "熵"}, ToolDone{"search_web"},
                                            Sources{first}, Sources{second}, Notice{"二"}, Delta{"乙"},
                                            Failed{"坏了"}, Failed{"又坏了", true}, Done{}})
    tx.send(e);
  Batch b = drain(rx);
  EXPECT_EQ(b.status, "思考中…");
  EXPECT_EQ(b.notices, (std::vector<std::string>{"一", "二"}));
  EXPECT_EQ(b.text, "甲乙");
  EXPECT_EQ(b.sources, second);
  // The later ToolDone does not clear the line of the tool call.
  EXPECT_EQ(b.tool, "正在调用 search_web：熵");
  EXPECT_EQ(b.error, (Failed{"又坏了", true}));
  EXPECT_TRUE(b.thinking);
  EXPECT_TRUE(b.done);
  // The end of the answer and the end of the channel are separate: Done has arrived, but the
  // sender is still open.
  EXPECT_FALSE(b.closed);

  tx.send(ToolDone{"x"});
  b = drain(rx);
  // A ToolDone alone leaves nothing to apply, so the batch counts as empty.
  EXPECT_TRUE(b.empty());
  tx.close();
  b = drain(rx);
  // Closing does not make a batch non-empty, so a reader must look at closed as well as empty() to
  // notice the end.
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(b.closed);
}

// How batches change an explanation card of run 5.
TEST_F(Explain, ApplyRules) {
  const std::string long_answer =
      "一二三四五六七八九十一二三四五六七八九十";  // 20 characters, the least that is kept
  auto batch = [](auto fill) {
    Batch b;
    fill(b);
    return b;
  };
  struct Step {
    std::uint64_t run;
    Batch batch;
  };
  // The card's phase and notices before the steps, the batches applied in order, and what the card
  // must show afterwards.
  struct Case {
    const char* name;
    popup::Phase phase;
    std::vector<std::string> notices;
    std::vector<Step> steps;
    std::string phase_after;
    std::string status_after;
    std::vector<std::string> notices_after;
  };
  const Batch thinking = batch([](Batch& b) { b.thinking = true; });
  const Case cases[] = {
      {"thinking alone, twice",
       popup::Waiting{},
       {},
       {{5, thinking}, {5, thinking}},
       "Waiting",
       "思考中…",
       {}},
      {"thinking with text",
       popup::Waiting{},
       {},
       {{5, batch([](Batch& b) {
           // Text outranks thinking: the phase moves to Streaming and the status line is cleared.
           b.thinking = true;
           b.text = "答";
         })}},
       "Streaming:答",
       "",
       {}},
      {"a tool call shows its line",
       popup::Waiting{},
       {},
       {{5, batch([](Batch& b) {
           // The tool line outranks the general thinking status when both come in one batch.
           b.thinking = true;
           b.tool = "正在调用 search_web：熵";
         })}},
       "Waiting",
       "正在调用 search_web：熵",
       {}},
      {"status and notices; text appends",
       popup::Streaming{"甲"},
       {"旧"},
       {{5, batch([](Batch& b) {
           // This status never shows, because text in the same batch clears the status line.
           b.status = "搜索中";
           b.notices = {"新"};
           b.text = "乙";
         })}},
       "Streaming:甲乙",
       "",
       {"旧", "新"}},
      {"text after a failure starts over",
       popup::Failed{popup::Failure{"x", false, true, 3}},
       {},
       {{5, batch([](Batch& b) { b.text = "乙"; })}},
       "Streaming:乙",
       "",
       {}},
      {"another run's batch is dropped",
       popup::Streaming{"甲"},
       {},
       {{4, batch([](Batch& b) {
           // The card is at run 5, so neither the text nor the end of run 4 may reach it.
           b.text = "乙";
           b.done = true;
         })}},
       "Streaming:甲",
       "状态",
       {}},
      {"an interrupted long answer is kept",
       popup::Streaming{"  " + long_answer + "  "},
       {},
       {{5, batch([](Batch& b) { b.error = ai::event::Failed{"模型没有返回内容"}; })}},
       "Done:  " + long_answer + "  ",
       "",
       {"生成中断了，已保留写到这里的内容。"}},
      {"the interruption is noted once",
       popup::Done{long_answer},
       {"（生成中断）"},
       {{5, batch([](Batch& b) { b.error = ai::event::Failed{"网络断了"}; })}},
       "Done:" + long_answer,
       "",
       {"（生成中断）"}},
      {"19 characters are not enough",
       popup::Streaming{long_answer.substr(3)},
       {},
       {{5, batch([](Batch& b) { b.error = ai::event::Failed{"网络断了"}; })}},
       "Failed:网络断了:R",
       "",
       {}},
      {"a short answer fails",
       popup::Streaming{"短短的回答"},
       {},
       {{5, batch([](Batch& b) { b.error = ai::event::Failed{"网络断了"}; })}},
       "Failed:网络断了:R",
       "",
       {}},
      {"a credential failure replaces even a long answer",
       popup::Streaming{long_answer},
       {},
       {{5, batch([](Batch& b) {
           // The second field marks a failure that the settings can mend. It beats the rule that
           // keeps 20 characters, since the user must see what to correct.
           b.error = ai::event::Failed{"提供商的 API Key 无效", true};
         })}},
       "Failed:提供商的 API Key 无效:SR",
       "",
       {}},
      {"the settings button follows the flag, not the words",
       popup::Waiting{},
       {},
       {{5, batch([](Batch& b) { b.error = ai::event::Failed{"缺少密钥"}; })}},
       "Failed:缺少密钥:R",
       "",
       {}},
      {"done keeps the text",
       popup::Streaming{"答"},
       {},
       {{5, batch([](Batch& b) { b.done = true; })}},
       "Done:答",
       "",
       {}},
      {"done after blank text fails",
       popup::Streaming{" \n\u3000"},
       {},
       {{5, batch([](Batch& b) { b.done = true; })}},
       "Failed:模型没有返回内容:R",
       "",
       {}},
      {"done without text fails",
       popup::Waiting{},
       {},
       {{5, batch([](Batch& b) { b.done = true; })}},
       "Failed:模型没有返回内容:R",
       "",
       {}},
  };

  auto card = popup::Popup::create("AI 解释", "熵", popup::Waiting{}, "");
  card.explanation = true;
  ASSERT_TRUE(app::gui::open_popup(std::move(card), std::nullopt));
  // The cases share this one card, so each of them sets run, phase, notices and status again
  // before its steps.
  popup::Popup& c = card_view()->card();
  for (const auto& k : cases) {
    c.run = 5;
    c.phase = k.phase;
    c.notices = k.notices;
    // A recognisable value: if it is still there afterwards, the batch did not touch the status.
    c.status = "状态";
    const std::uint64_t revision = c.revision;
    for (const auto& step : k.steps) explainer().apply(step.run, step.batch);
    EXPECT_EQ(phase_text(c.phase), k.phase_after) << k.name;
    EXPECT_EQ(c.status, k.status_after) << k.name;
    EXPECT_EQ(c.notices, k.notices_after) << k.name;
    const bool ours = k.steps.front().run == 5;
    // Each accepted batch raises the revision by exactly one and a dropped batch leaves it alone.
    // Thinking twice gives +2, even though the second batch shows nothing new. Checking only the
    // first step's run works because no case mixes runs.
    EXPECT_EQ(c.revision, revision + (ours ? k.steps.size() : 0)) << k.name;
  }

  // Sources replace the citations and clear the copied mark.
  c.citations = {popup::Citation{"n9", "", "", "", std::nullopt, std::nullopt}};
  // A mark on a citation that is about to vanish; left in place it would point at nothing in the
  // new list.
  c.copied_citation = "n9";
  explainer().apply(5, batch([](Batch& b) {
                      b.sources = std::vector<ai::Source>{
                          {"n1", "笔记", "", "摘", std::nullopt, "id"},
                          {"w1", "网页", "a.com", "摘", "https://a.com", std::nullopt}};
                    }));
  ASSERT_EQ(c.citations.size(), 2u);
  EXPECT_EQ(c.citations[1].id, "w1");
  EXPECT_EQ(c.citations[1].url, "https://a.com");
  EXPECT_EQ(c.citations[0].note_id, "id");
  EXPECT_FALSE(c.copied_citation);
}

// The whole road: pre-search hits become the card's sources, a streamed answer
// shows numbered chips, a chip opens its web page through the URL opener (a
// stand-in xdg-open on PATH) and pins the card, and the finished answer is one
// selectable text that keeps its chips.
TEST_F(Explain, AStreamedAnswerWithCitationsEndsWithItsChips) {
  QTemporaryDir bin;
  const QString report = bin.filePath("opened");
  {
    // The inner block closes the file before anything starts it, so the script is complete on disk
    // and no longer open for writing.
    QFile opener(bin.filePath("xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    // The script writes to a temporary name and then renames it, so the report appears with its
    // full content. Waiting for the file to exist is then enough, and the test cannot read half an
    // address.
    opener.write(QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                     .arg(report)
                     .toUtf8());
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  const QByteArray old_path = qgetenv("PATH");
  // The folder goes in front of the old path, so this xdg-open is found before a real one and no
  // browser starts.
  qputenv("PATH", bin.path().toUtf8() + ":" + old_path);

  app::gui::state().settings.tovix_token = "tok";
  std::vector<test::Chunk> chunks =
      pf::openai_answer({{"熵是混乱度{{cite:n1}}，网页也这样说{{cite:w1}}。", "\n\n完。"}, {}, "", {}});
  chunks[2].delay = 800ms;  // the answer is still streaming while the chip is clicked
  answer_with({pf::sse(fake, chunks)});
  explainer().run("熵", std::nullopt, std::nullopt);
  CardView* view = card_view();
  ASSERT_NE(view, nullptr);

  QWidget* chip = nullptr;
  // The condition also stores the chip it finds, so the pointer is ready for use when the wait
  // ends.
  ASSERT_TRUE(process_until([&] { return (chip = view->findChild<QWidget*>("ex-0-cite-2-2")) != nullptr; }));
  const popup::Citation* web = view->card().citation("w1");
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(web->url);
  EXPECT_EQ(chip->toolTip().toStdString(), web->title + "\n" + *web->url);
  const QPointF at(4, 4);
  QMouseEvent press(QEvent::MouseButtonPress, at, chip->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, at, chip->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      {});
  // Both events are delivered before the next line runs, and at the same point, so together they
  // make one click. What follows from the click is awaited below.
  QApplication::sendEvent(chip, &press);
  QApplication::sendEvent(chip, &release);
  // The page opens, and after the update the card is pinned.
  ASSERT_TRUE(process_until([&] { return QFile::exists(report) && view->card().pinned; }));
  // Restored only after the report has appeared, because the opener is looked up through PATH.
  qputenv("PATH", old_path);
  QFile got(report);
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  // The page address reaches the opener as its first argument, unchanged.
  EXPECT_EQ(got.readAll().toStdString(), *web->url);

  ASSERT_TRUE(process_until([&] { return !pumps_running(); })) << phase_text(view->card().phase);
  EXPECT_EQ(phase_text(view->card().phase), "Done:熵是混乱度{{cite:n1}}，网页也这样说{{cite:w1}}。\n\n完。");
  // The finished answer keeps its chips; copied, they are bracketed numbers.
  auto* final_view = view->findChild<popup::gui::detail::AnswerView*>("explanation");
  ASSERT_NE(final_view, nullptr);
  EXPECT_TRUE(final_view->isVisible());
  final_view->selectAll();
  // Each citation marker is copied as its number. The blank line between the paragraphs becomes a
  // single line break, because the paragraphs are separate blocks of the document.
  EXPECT_EQ(final_view->selected_text(), "熵是混乱度[1]，网页也这样说[2]。\n完。");
  std::vector<std::string> links;
  for (QTextBlock b = final_view->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const std::string href = it.fragment().charFormat().anchorHref().toStdString();
      // One link may be split over several text fragments, so neighbours with the same target are
      // counted once.
      if (it.fragment().charFormat().isAnchor() && (links.empty() || links.back() != href))
        links.push_back(href);
    }
  }
  // Two chips, in the order of the text.
  EXPECT_EQ(links, (std::vector<std::string>{"#chip-0", "#chip-1"}));
}

// The gateway refusing the token ends on the card as a failure whose settings
// button comes from the failure itself.
TEST_F(Explain, ARejectedTokenOffersTheSettings) {
  app::gui::state().settings.tovix_token = "tok";
  // Only the chat request is refused, so the failure arrives through the running job and not from
  // the token check at the start of run().
  answer_with({FakeServices::json(401, {{"error", {{"message", "bad"}}}})});
  explainer().run("熵", std::nullopt, std::nullopt);
  CardView* view = card_view();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(process_until([&] { return !pumps_running(); })) << phase_text(view->card().phase);
  // Both buttons are offered: S to correct the token and R to try again with it.
  EXPECT_EQ(phase_text(view->card().phase), "Failed:Tovix Token 无效或已过期:SR");
  EXPECT_NE(view->findChild<QWidget*>("open-app-settings"), nullptr);
}

}  // namespace
}  // namespace qv::explain
