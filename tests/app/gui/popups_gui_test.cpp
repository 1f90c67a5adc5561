/*
 * Exercises the life of the popup card on Qt's offscreen platform: opening, waiting, showing a
 * result or failure, being replaced, pinned or closed, and what that does to Escape and the saved
 * settings. A translation runs on the global thread pool against a fake service, and its result
 * reaches the card only when the UI thread processes events, so the tests alternate between
 * starting work and running the event loop. PopupsTest installs a State whose registrar writes
 * into a set the test can read. TearDown drains the pool and the event loop before it removes that
 * State.
 */
#include "app/gui/popups.h"

#include <QApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QThreadPool>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/settings_host.h"
#include "app/gui/state.h"
#include "fakes/defaults.h"
#include "fakes/fake_services.h"
#include "popup/gui/card_view.h"
#include "support/gate.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::app::gui {
namespace {

using popup::gui::CardView;
using ::testing::MatchesRegex;

// Registers in memory, so Escape's registration can be watched.
class MemoryRegistrar : public platform::HotkeyRegistrar {
 public:
  explicit MemoryRegistrar(std::set<std::uint32_t>& held) : held_(held) {}
  // Accepts everything, a combination already held included, so no test here sees a refused
  // registration.
  Result<void> register_hotkey(const settings::HotKey& hotkey) override {
    held_.insert(platform::hotkey_id(hotkey));
    return {};
  }
  Result<void> unregister_hotkey(const settings::HotKey& hotkey) override {
    held_.erase(platform::hotkey_id(hotkey));
    return {};
  }
  Channel<platform::HotkeyEvent>& events() override { return events_; }

 private:
  // Refers to the fixture's set, which therefore has to outlive the registrar. TearDown drops the
  // State, and the registrar with it, before the fixture's members are destroyed.
  std::set<std::uint32_t>& held_;
  Channel<platform::HotkeyEvent> events_;
};

// Standard error without the offscreen platform's own complaints.
std::string our_stderr() {
  std::string out;
  // Reading the captured text also ends the capture, so each call needs its own CaptureStderr
  // before it.
  std::istringstream in(testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("This plugin does not support", 0) != 0) out += line + "\n";
  }
  return out;
}

constexpr const char* kTranslatePath = "/trn/v1/text/translation";

class PopupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv::test::add_translation_defaults(fake_);
    fake_.use_as_endpoints();
    auto s = make_state();
    s->manager = std::make_unique<MemoryRegistrar>(held_);
    s->escape = escape_hotkey();
    // With a zero interval the card's frames add no waiting time to the tests.
    s->card_timings.frame_interval = std::chrono::milliseconds(0);
    install_state(std::move(s));
  }
  // The order matters: closing the card makes late results droppable, the pool then finishes its
  // work, and the event loop gets 200 ms to deliver what was posted and to remove closed windows.
  // Only then may the State go, since those events can still use it.
  void TearDown() override {
    if (state().popup) close_popup_and_cancel_explanation();
    QThreadPool::globalInstance()->waitForDone();
    qv::test::process_until([] { return false; }, std::chrono::milliseconds(200));
    install_state(nullptr);
  }

  // Runs the event loop until `done` or `limit_ms` have passed.
  static CardView* card() { return qobject_cast<CardView*>(state().popup.data()); }
  // Asks the registrar's set and not the State's flag, so it sees what was really registered.
  bool escape_held() const { return held_.count(platform::hotkey_id(escape_hotkey())) > 0; }

  // Lets every finished translation hand its result to the UI thread.
  static void finish_translations() {
    // Waiting first and processing events second is essential: a worker posts its result before it
    // ends, and in the other order that result could stay in the queue.
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
  }

  // Translation replies wait for `gate`.
  void hold_replies(const qv::test::Gate& gate) {
    // The handler owns its hold on the gate and blocks the fake's thread, not the UI thread. Once
    // released it answers with a text that no open card should ever show.
    fake_.on("POST", kTranslatePath, [held = gate.hold()](const httplib::Request&, httplib::Response& res) {
      held.wait();
      res.set_content(R"({"translation":"迟到的译文"})", "application/json");
    });
  }

  qv::test::TempHome home_;
  qv::test::FakeServices fake_;
  std::set<std::uint32_t> held_;
};

TEST_F(PopupsTest, TranslationCardOpensWaitsAndShowsTheResult) {
  state().settings.primary_language = "ja";
  state().settings.secondary_language = "en";
  testing::internal::CaptureStderr();
  show_and_translate(popup::kTitleSelection, std::string("hello world"), "", true, std::nullopt);

  // Placed at the upper left of the screen: card (6, 6), window (-10, -10).
  ASSERT_NE(card(), nullptr);
  EXPECT_EQ(card()->pos(), QPoint(-10, -10));
  // The window is wider than the card by a 16 px margin on each side, which is the 32 here and in
  // the sizes below.
  EXPECT_EQ(card()->width(), 240 + 32);
  // Still waiting for certain, even if the reply is already there, because no events have been
  // processed since the card opened.
  EXPECT_TRUE(std::holds_alternative<popup::Waiting>(card()->card().phase));
  EXPECT_FALSE(card()->card().placement->above);
  EXPECT_TRUE(card()->card().replace_available);
  // The card must not take the keyboard focus from the application the text was selected in.
  EXPECT_TRUE(card()->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(card()->windowType(), Qt::Tool);
  EXPECT_TRUE(card()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(card()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(card()->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(escape_held());

  ASSERT_TRUE(
      qv::test::process_until([] { return std::holds_alternative<popup::Done>(card()->card().phase); }));
  // Read only after the phase has changed, because the line is printed when the result arrives.
  const std::string err = our_stderr();
  const popup::Popup& c = card()->card();
  EXPECT_EQ(std::get<popup::Done>(c.phase).text, "[ja] hello world");
  EXPECT_EQ(c.revision, 1u);
  EXPECT_THAT(c.note, MatchesRegex("翻译 [0-9]+ ms"));
  EXPECT_EQ(err, "[划词翻译] hello world → [ja] hello world (" + c.note + ")\n");

  // The languages were handed over as they were when the card opened.
  const auto sent = fake_.requests_to(kTranslatePath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["targetLanguage"], "ja");
}

TEST_F(PopupsTest, NoteKeepsWhatCameBeforeTheTiming) {
  testing::internal::CaptureStderr();
  show_and_translate(popup::kTitleScreenshot, std::string("text"), "OCR 120 ms", false, std::nullopt);
  // A new card starts at revision 0, and the arriving result raises it to 1, so this waits for
  // success and failure alike.
  ASSERT_TRUE(qv::test::process_until([] { return card()->card().revision == 1; }));
  our_stderr();
  EXPECT_THAT(card()->card().note, MatchesRegex("OCR 120 ms · 翻译 [0-9]+ ms"));
}

TEST_F(PopupsTest, FailuresPrintOneLineAndShowTheMessage) {
  // A failure handed in: printed, shown, nothing translated.
  testing::internal::CaptureStderr();
  // A Failure in place of the text takes the path without a translation, which the empty request
  // list below confirms.
  show_and_translate(popup::kTitleSelection,
                     popup::Failure{"没有检测到选中的文字。先选中一段文字，再按 Ctrl+Alt+D。"}, "", false,
                     std::nullopt);
  EXPECT_EQ(our_stderr(), "[划词翻译] 失败：没有检测到选中的文字。先选中一段文字，再按 Ctrl+Alt+D。\n");
  ASSERT_NE(card(), nullptr);
  EXPECT_TRUE(card()->card().source.empty());
  EXPECT_TRUE(std::holds_alternative<popup::Failed>(card()->card().phase));
  EXPECT_TRUE(fake_.requests_to(kTranslatePath).empty());

  // The service fails: the client's message becomes the failed phase.
  fake_.on("POST", kTranslatePath,
           qv::test::FakeServices::json(500, {{"error", {{"message", "额度已用完"}}}}));
  testing::internal::CaptureStderr();
  // Replaces the failed card at once, so the wait below looks at the new card's revision and not
  // at the old one's.
  show_and_translate(popup::kTitleSelection, std::string("hello"), "", false, std::nullopt);
  ASSERT_TRUE(qv::test::process_until([] { return card()->card().revision == 1; }));
  EXPECT_EQ(our_stderr(), "[划词翻译] 失败：额度已用完\n");
  const auto& failed = std::get<popup::Failed>(card()->card().phase).failure;
  EXPECT_EQ(failed, (popup::Failure{"额度已用完", false, false, 3}));
}

TEST_F(PopupsTest, LateResultsForClosedOrReplacedCardsAreDropped) {
  // While this gate is closed the first two translations cannot return, which makes their results
  // late on purpose.
  qv::test::Gate gate;
  hold_replies(gate);
  testing::internal::CaptureStderr();

  // Closed before its translation returns.
  show_and_translate(popup::kTitleSelection, std::string("first"), "", false, std::nullopt);
  // A QPointer turns null when its widget is deleted, so the test can watch the window go without
  // touching freed memory.
  QPointer<CardView> first = card();
  close_popup_and_cancel_explanation();
  EXPECT_EQ(state().popup, nullptr);
  EXPECT_FALSE(escape_held());
  // The window stays a moment, then goes.
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(qv::test::process_until([&] { return first.isNull(); }));

  // Replaced by a newer card before its translation returns.
  show_and_translate(popup::kTitleSelection, std::string("second"), "", false, std::nullopt);
  QPointer<CardView> second = card();
  // From here on requests get an immediate answer. A request already inside the old handler stays
  // held.
  fake_.on("POST", kTranslatePath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"translation":"第三"})", "application/json");
  });
  show_and_translate(popup::kTitleSelection, std::string("third"), "", false, std::nullopt);
  QPointer<CardView> third = card();
  EXPECT_NE(second, third);
  // The third card finishes while the gate is still closed, so the older results arrive after it.
  ASSERT_TRUE(qv::test::process_until([&] { return third && third->card().revision == 1; }));

  gate.open();
  // The late results have to be delivered before standard error is read. A line wrongly printed
  // for one of them would then break the match, which covers the whole output.
  finish_translations();
  const std::string err = our_stderr();
  // Only the card that was still open printed its line.
  EXPECT_THAT(err, MatchesRegex("\\[划词翻译\\] third → 第三 \\(翻译 [0-9]+ ms\\)\n"));
  EXPECT_EQ(std::get<popup::Done>(third->card().phase).text, "第三");
  // The replaced window may be deleted by now. If it is still there, it must not have taken the
  // late result.
  if (second) {
    EXPECT_TRUE(std::holds_alternative<popup::Waiting>(second->card().phase));
  }
  EXPECT_EQ(state().popup, third.data());
}

// A failed ASSERT returns before the test opens its gate: the held replies
// must still end, or the pool, the fake's threads and the run wait for ever.
TEST_F(PopupsTest, HeldRepliesEndWhenTheTestReturnsEarly) {
  // ASSERT returns from the enclosing function, so the lambda confines that return, and leaving it
  // destroys the gate without a call to open.
  [&] {
    qv::test::Gate gate;
    hold_replies(gate);
    show_and_translate(popup::kTitleSelection, std::string("held"), "", false, std::nullopt);
    // Waits until the request has reached the fake, since otherwise there might be no held reply
    // to release.
    ASSERT_TRUE(qv::test::process_until([&] { return fake_.requests_to(kTranslatePath).size() == 1; }));
  }();
  // The limit of 20000 ms turns a reply that never ends into a failure instead of a hang.
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(20000));
}

TEST_F(PopupsTest, SavedCardSizesAndTheirFallbacks) {
  state().settings.translate_card = settings::CardSize{300, 150};
  show_and_translate(popup::kTitleSelection, std::string(200, 'x'), "", false, std::nullopt);
  EXPECT_EQ(card()->card().saved_size, state().settings.translate_card);
  EXPECT_EQ(card()->size(), QSize(300 + 32, 150 + 32));

  // Sizes a hand-edited file can hold never reach the window.
  state().settings.translate_card = settings::CardSize{-20, 1e308 * 10};
  show_and_translate(popup::kTitleSelection, std::string(200, 'x'), "", false, std::nullopt);
  EXPECT_EQ(card()->width(), 440 + 32);
  EXPECT_LE(card()->height(), 460 + 32);
  EXPECT_GE(card()->height(), 96 + 32);

  // An explanation card takes the explanation size.
  state().settings.explain_card = settings::CardSize{500, 300};
  auto c = popup::Popup::create(popup::kTitleExplain, "x", popup::Waiting{}, "");
  // Has to be set before open_popup, which chooses the saved size by it.
  c.explanation = true;
  // Centred on x = 700, a card 500 wide would run from 450 to 950. Keeping 6 px from the right
  // edge moves its left side to 294, and the margin puts the window at 278. Vertically, 520 + 8 -
  // 16 gives 512.
  ASSERT_TRUE(open_popup(std::move(c), placement::Anchor{700, 500, 520}).has_value());
  EXPECT_EQ(card()->card().saved_size, state().settings.explain_card);
  EXPECT_EQ(card()->width(), 500 + 32);
  // Below the anchor, centred on it as far as the 800 px wide screen allows.
  EXPECT_EQ(card()->pos(), QPoint(800 - 6 - 500 - 16, 520 + 8 - 16));
}

// The screen is the offscreen platform's 800×800: a saved height of 800 does
// not take the card, or its resize grip, past its bottom.
TEST_F(PopupsTest, ACardIsCutToTheScreen) {
  // An ASSERT, because the numbers below hold only for this screen size.
  ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
  state().settings.translate_card = settings::CardSize{440, 800};
  std::string text;
  for (int i = 0; i < 60; ++i) text += "a line that wraps once or twice inside the card. ";
  show_and_translate(popup::kTitleSelection, text, "", false, std::nullopt);
  ASSERT_TRUE(
      qv::test::process_until([] { return std::holds_alternative<popup::Done>(card()->card().phase); }));
  // The card may still be changing its size after the result is in, so it gets 200 ms to settle
  // before it is measured.
  qv::test::process_until([] { return false; }, std::chrono::milliseconds(200));
  const QRect window = card()->geometry();
  const int m = CardView::kMargin;
  // Only the card has to fit the screen. The transparent margin around it may reach past the edge.
  const QRect on_screen = window.adjusted(m, m, -m, -m);
  EXPECT_TRUE(QRect(0, 0, 800, 800).contains(on_screen))
      << on_screen.x() << "," << on_screen.y() << " " << on_screen.width() << "x" << on_screen.height();
  // With 6 px kept free at the top and the bottom the card gets 788, not the saved 800.
  EXPECT_EQ(on_screen.height(), 800 - 6 - 6) << "as tall as the screen lets it be";
}

TEST_F(PopupsTest, PinReleasesEscapeAndDeferredPinPinsTheOpenCard) {
  show_and_translate(popup::kTitleSelection, std::string("pin me"), "", false, std::nullopt);
  EXPECT_TRUE(escape_held());
  EXPECT_FALSE(popup_pinned(state().popup));

  // Only queues the pin, so it takes effect once the event loop runs.
  defer_pin();
  EXPECT_FALSE(card()->card().pinned);  // after the current update
  // The result of the wait is not used, because the expectations after it report a timeout.
  qv::test::process_until([&] { return !escape_held(); }, std::chrono::seconds(1));
  EXPECT_TRUE(popup_pinned(state().popup));
  EXPECT_FALSE(escape_held());

  // Unpinning gives the card its claim on Escape back.
  card()->toggle_pin();
  qv::test::process_until([&] { return escape_held(); }, std::chrono::seconds(1));
  EXPECT_TRUE(escape_held());

  // A card closed meanwhile is no error.
  close_popup_and_cancel_explanation();
  // Both deferred calls run when no card is left and must then do nothing.
  defer_pin();
  defer_sync_escape();
  QApplication::processEvents();
  EXPECT_FALSE(escape_held());
  EXPECT_FALSE(popup_pinned(nullptr));
}

TEST_F(PopupsTest, SetLanguage) {
  const auto file = home_.app_dir() / "settings.json";
  // Each row starts from zh and en. Choosing en as primary would make both slots equal, so zh
  // moves to the other slot. An unknown code, or one in another case, changes nothing and is not
  // saved.
  const struct {
    const char* name;
    bool primary;
    const char* code;
    const char* want_primary;
    const char* want_secondary;
    bool saved;
  } cases[] = {
      {"the other slot held it: swapped", true, "en", "en", "zh", true},
      {"a new secondary", false, "ja", "zh", "ja", true},
      {"already there", true, "zh", "zh", "en", false},
      {"not a language", true, "xx", "zh", "en", false},
      {"codes are exact", false, "EN", "zh", "en", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed for every row, so that the file's existence tells whether this very call saved.
    std::filesystem::remove(file);
    state().settings.primary_language = "zh";
    state().settings.secondary_language = "en";
    set_language(c.primary, c.code);
    EXPECT_EQ(state().settings.primary_language, c.want_primary);
    EXPECT_EQ(state().settings.secondary_language, c.want_secondary);
    EXPECT_EQ(std::filesystem::exists(file), c.saved);
  }
}

TEST_F(PopupsTest, OverlaysAndWindowActivation) {
  close_overlays();  // none open: only Escape is checked
  EXPECT_FALSE(escape_held());

  // The test does not delete these widgets: close_overlays takes care of that, and the QPointers
  // show when it has happened.
  QPointer<QWidget> a = new QWidget;
  QPointer<QWidget> b = new QWidget;
  a->show();
  b->show();
  // The null entry stands for a mask whose window is already gone, which close_overlays has to
  // skip.
  state().overlays = {a, b, nullptr};
  sync_escape();
  EXPECT_TRUE(escape_held());
  close_overlays();
  EXPECT_TRUE(state().overlays.empty());
  EXPECT_FALSE(a->isVisible() || b->isVisible());
  EXPECT_FALSE(escape_held());
  // The widgets are hidden at once but freed by a posted event. No event loop is running here, so
  // that kind of event is sent explicitly.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(a.isNull() && b.isNull());

  QPointer<QWidget> window = new QWidget;
  window->showMinimized();
  EXPECT_TRUE(activate_window(window));
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
  // Deleting the window clears the QPointer, and activate_window answers false for a window that
  // is gone.
  delete window.data();
  EXPECT_FALSE(activate_window(window));
}

}  // namespace
}  // namespace qv::app::gui
