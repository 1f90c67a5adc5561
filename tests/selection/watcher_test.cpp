// The toolbar rules, driven by scripted batches of mouse events as a platform
// with a mouse monitor would deliver them, with a fake toolbar window, clock
// and cursor.
#include "selection/watcher.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selection/fake_host.h"

namespace qv::selection {
namespace {

using namespace std::chrono_literals;
using platform::MouseEvent;
using settings::ToolbarAction;

// The press always carries a click count of 1; a test sets the count that decides a multi-click on
// the release.
MouseEvent press(double x, double y, bool shift = false, bool ignore = false) {
  return {MouseEvent::kPress, shift, ignore, x, y, 1};
}
MouseEvent release(double x, double y, std::int64_t clicks = 1) {
  return {MouseEvent::kRelease, false, false, x, y, clicks};
}
MouseEvent other() { return {MouseEvent::kOther, false, false, 0, 0, 0}; }

// Stands in for the toolbar window: it answers with values the test sets and records what the
// watcher tells it.
struct FakeToolbar : ToolbarWindow {
  explicit FakeToolbar(Bounds b) : b(b) {}
  Bounds bounds() const override { return b; }
  std::optional<bool> keep_open() override { return keep; }
  void set_outside(bool outside) override { told.push_back(outside); }
  void update() override { ++updates; }

  Bounds b;
  // Three answers are possible: true keeps the toolbar open, false does not, and nullopt stands
  // for a question that failed.
  std::optional<bool> keep = false;
  std::vector<bool> told;
  int updates = 0;
};

// Drives a real watcher without threads, timers or windows. Tests queue events, set cursor and
// clock, and call pump(); the platform hooks write what the watcher asked for into the lists
// below.
class Watch : public ::testing::Test {
 protected:
  // May be called repeatedly: every platform made here reads the same event channel and writes to
  // the same lists, so a second watcher in a test is observed in the same way as the fixture's
  // own.
  Platform make_platform() {
    Platform p(platform::MouseReceiver(events, true));
    p.cursor = [this] { return cursor; };
    p.clock.steady = [this] { return clock; };
    // Only the press number is recorded. The shared probe gets no answer, because these tests stop
    // at the job that is handed to release.
    p.probe_press = [this](std::uint64_t n, std::shared_ptr<SharedProbe>) { probed.push_back(n); };
    p.release = [this](ReleaseJob job) { releases.push_back(job); };
    p.open_toolbar = [this](const std::vector<ToolbarAction>& actions, const placement::Anchor&) {
      offered.push_back(actions);
      auto window = std::make_unique<FakeToolbar>(next_bounds);
      // The watcher owns the window, so the test keeps a plain pointer to it. The pointer outlives
      // hiding because remove_later moves the window into removed instead of destroying it.
      shown = window.get();
      return window;
    };
    p.remove_later = [this](std::unique_ptr<ToolbarWindow> w) { removed.push_back(std::move(w)); };
    return p;
  }

  // The whole batch is queued before the one pump, so a press and its release are handled in the
  // same pass. Tests that need state between events call this twice.
  void feed(const std::vector<MouseEvent>& batch) {
    for (const auto& e : batch) events->send(e);
    watcher.pump();
  }

  std::vector<ReleaseMode> modes() const {
    std::vector<ReleaseMode> out;
    for (const auto& job : releases) out.push_back(job.mode);
    return out;
  }

  // Shows the fake toolbar at (100, 100), 200 × 40.
  FakeToolbar* show_toolbar() {
    // The text holds a link so that Clip is among the actions offered.
    watcher.show({"see https://example.com/a"}, {});
    return shown;
  }

  std::shared_ptr<Channel<MouseEvent>> events = std::make_shared<Channel<MouseEvent>>();
  FakeHost host;
  Point cursor;
  std::chrono::steady_clock::time_point clock;
  std::vector<std::uint64_t> probed;
  std::vector<ReleaseJob> releases;
  std::vector<std::vector<ToolbarAction>> offered;
  // Edges count as inside, so the toolbar covers x from 100 to 300 and y from 100 to 140.
  Bounds next_bounds{100, 100, 200, 40};
  FakeToolbar* shown = nullptr;
  std::vector<std::unique_ptr<ToolbarWindow>> removed;
  // Declared last on purpose: its platform needs the events channel to exist already, and it is
  // destroyed first, while the members its hooks refer to are still alive.
  Watcher watcher{host, make_platform()};
};

// Runs each batch through a new watcher and compares the release jobs and the probed presses. The
// two lists differ on purpose: a press is probed at once, while a job also needs a release that
// passes the rules.
TEST_F(Watch, GesturesStartTheReleaseCheckByTheRules) {
  struct Case {
    const char* name;
    std::vector<MouseEvent> batch;
    std::vector<ReleaseMode> want;
    std::vector<std::uint64_t> want_probed;
    std::optional<Bounds> card = std::nullopt;
    bool masks = false;
    bool buttons = true;
  };
  // The card spans (100, 100) to (500, 400), but its outer 16 px are window margin: a press at
  // (116, 116) is on the card, one at (115, 116) is not.
  const Bounds card{100, 100, 400, 300};
  const Case cases[] = {
      {"a drag of exactly 5 px is a drag", {press(0, 0), release(3, 4)}, {ReleaseMode::Drag}, {1}},
      {"4.9 px with one click and no shift selects nothing", {press(0, 0), release(4.9, 0)}, {}, {1}},
      {"4.9 px with shift is a shift-click",
       {press(0, 0, true), release(4.9, 0)},
       {ReleaseMode::ShiftClick},
       {1}},
      {"a double click is a multi-click even when moved",
       {press(0, 0), release(30, 0, 2)},
       {ReleaseMode::MultiClick},
       {1}},
      {"a release without a press does nothing", {release(50, 0)}, {}, {}},
      {"a second release does nothing",
       {press(0, 0), release(50, 0), release(90, 0)},
       {ReleaseMode::Drag},
       {1}},
      {"an ignored press is neither probed nor judged", {press(0, 0, false, true), release(50, 0)}, {}, {}},
      {"a press on the card is ours", {press(150, 150), release(300, 150)}, {}, {}, card},
      {"the card's inner edge is on the card", {press(116, 116), release(300, 116)}, {}, {}, card},
      {"the window margin around the card is not",
       {press(115, 116), release(300, 116)},
       {ReleaseMode::Drag},
       {1},
       card},
      {"while masks are open presses are ours", {press(0, 0), release(50, 0)}, {}, {}, std::nullopt, true},
      {"no enabled button judges no release",
       {press(0, 0), release(50, 0)},
       {},
       {1},
       std::nullopt,
       false,
       false},
      {"an event of an unknown kind ends the batch",
       {press(0, 0), {7, false, false, 0, 0, 0}, release(50, 0)},
       {},
       {1}},
      {"each press gets the next number",
       {press(0, 0), press(10, 0), release(60, 0)},
       {ReleaseMode::Drag},
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.card = c.card;
    host.masks = c.masks;
    for (auto& b : host.bar.buttons) b.enabled = c.buttons;
    probed.clear();
    releases.clear();
    // The fixture's channel outlives each case, so events a case left unread, such as the release
    // after an unknown kind, would otherwise run in the next one.
    events->drain();
    // A new watcher has no pending press and numbers its presses from 1 again, which the expected
    // probe lists rely on.
    Watcher fresh(host, make_platform());
    for (const auto& e : c.batch) events->send(e);
    fresh.pump();
    EXPECT_EQ(modes(), c.want);
    EXPECT_EQ(probed, c.want_probed);
    // A job must name the latest press: after two presses and one release it carries 2, not 1.
    for (const auto& job : releases) EXPECT_EQ(job.press, fresh.presses());
  }
}

TEST_F(Watch, ReleaseJobCarriesThePointAndTheClipboardSetting) {
  host.bar.clipboard_fallback = false;
  ::setenv("QV_DEBUG", "", 1);
  // Capturing starts before the feed because the debug line is written while the release is
  // judged.
  testing::internal::CaptureStderr();
  feed({press(10, 10), release(13, 14)});
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("QV_DEBUG");
  // The distance is the straight line between press and release: 3 across and 4 down give 5.0.
  EXPECT_EQ(err, "[debug] release: moved 5.0, clicks 1, shift false\n");
  ASSERT_EQ(releases.size(), 1u);
  // The job carries the point of the release, not that of the press at (10, 10).
  EXPECT_EQ(releases[0].at, (Point{13, 14}));
  EXPECT_FALSE(releases[0].clipboard_fallback);
}

TEST_F(Watch, APressOnTheToolbarKeepsItAnywhereElseTakesItAway) {
  FakeToolbar* bar = show_toolbar();
  ASSERT_TRUE(watcher.toolbar_shown());
  cursor = {150, 120};
  // The release counts two clicks, which would start a multi-click check anywhere else, so an
  // empty list shows that the press itself was held back.
  feed({press(300, 140), release(300, 140, 2)});  // the lower right corner, edges included
  EXPECT_TRUE(watcher.toolbar_shown());
  EXPECT_TRUE(releases.empty()) << "a press on the toolbar is ours";
  EXPECT_TRUE(probed.empty());

  // One pixel past the right edge is already outside.
  feed({press(301, 140)});
  EXPECT_FALSE(watcher.toolbar_shown());
  EXPECT_EQ(bar->updates, 1);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].get(), bar);
  // The number is 2 because the press on the toolbar took number 1 although it was not probed.
  EXPECT_EQ(probed, (std::vector<std::uint64_t>{2}));
}

TEST_F(Watch, AnyOtherEventTakesTheToolbarAway) {
  show_toolbar();
  // With the cursor on the toolbar, automatic hiding would leave it alone, so only the event can
  // have taken it away.
  cursor = {150, 120};
  feed({other()});
  EXPECT_FALSE(watcher.toolbar_shown());
}

// Up to and including 4 s the toolbar survives a cursor at most 120 px away; after that, any point
// outside hides it. With the lower edge at 140, y = 260 is 120 px off and stays, and y = 261
// hides. A toolbar that hides or is kept open is not told that the cursor is outside.
TEST_F(Watch, AutomaticHidingFollowsTheCursorAndTheToolbarsAge) {
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    Point cursor;
    std::optional<bool> keep;
    bool want_shown;
    std::vector<bool> want_told;
  };
  // The toolbar spans (100, 100) to (300, 140).
  const Case cases[] = {
      {"young, cursor inside", 1s, {150, 120}, false, true, {}},
      {"young, cursor 120 px below stays", 1s, {150, 260}, false, true, {true}},
      {"young, cursor 121 px below hides", 1s, {150, 261}, false, false, {}},
      {"exactly 4 s still counts as young", 4s, {150, 200}, false, true, {true}},
      {"old, cursor on the edge stays", 4001ms, {300, 140}, false, true, {}},
      {"old, cursor 1 px outside hides", 4001ms, {301, 140}, false, false, {}},
      {"keep-open wins over a far cursor", 10s, {900, 900}, true, true, {}},
      {"a failed keep-open question counts as no", 10s, {900, 900}, std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The age counts from show(), so the clock is set back before the toolbar opens and moved on
    // only afterwards.
    clock = {};
    FakeToolbar* bar = show_toolbar();
    bar->keep = c.keep;
    clock += c.age;
    cursor = c.cursor;
    watcher.pump();
    EXPECT_EQ(watcher.toolbar_shown(), c.want_shown);
    EXPECT_EQ(bar->told, c.want_told);
  }
}

TEST_F(Watch, OutsideFlagIsToldOnlyWhenItChanges) {
  FakeToolbar* bar = show_toolbar();
  // Below the edge at 140 the first point reports outside, the second changes nothing, the third
  // is inside again and the fourth outside: three reports for four pumps. The clock stands still,
  // so the toolbar stays young throughout.
  for (Point p : {Point{150, 150}, Point{160, 160}, Point{150, 120}, Point{150, 170}}) {
    cursor = p;
    watcher.pump();
  }
  EXPECT_EQ(bar->told, (std::vector<bool>{true, false, true}));
}

TEST_F(Watch, SwitchedOffTheWatcherDiscardsEventsAndLeavesTheToolbarToSyncEnabled) {
  // The press is fed before the toolbar is shown, since a press away from the toolbar would take
  // it down.
  feed({press(0, 0)});
  ASSERT_TRUE(watcher.press_pending());
  show_toolbar();
  host.bar.enabled = false;
  // While switched on, this cursor, 600 px to the right of the toolbar, or the other() event below
  // would each be enough to hide it.
  cursor = {900, 900};
  feed({release(50, 0), other()});
  EXPECT_TRUE(releases.empty());
  EXPECT_TRUE(watcher.toolbar_shown()) << "no automatic hiding while switched off";
  EXPECT_EQ(events->try_pop(), std::nullopt) << "the events were taken off and dropped";

  // Only this call acts on the changed setting: it hides the toolbar, forgets the pending press
  // and refreshes the tray without an application.
  watcher.sync_enabled();
  EXPECT_FALSE(watcher.toolbar_shown());
  EXPECT_FALSE(watcher.press_pending());
  EXPECT_EQ(host.refreshed, (std::vector<std::optional<platform::AppInfo>>{std::nullopt}));

  // Switching on again must not revive the old press; otherwise this release, 50 px from it, would
  // count as a drag.
  host.bar.enabled = true;
  feed({release(50, 0)});
  EXPECT_TRUE(releases.empty()) << "the forgotten press has no release";
}

TEST_F(Watch, SyncEnabledWhileOnKeepsTheToolbarAndRefreshesTheTray) {
  show_toolbar();
  watcher.sync_enabled();
  EXPECT_TRUE(watcher.toolbar_shown());
  // The count covers show() and sync_enabled() together, so there is one refresh between them.
  EXPECT_EQ(host.refreshed.size(), 1u);
}

TEST_F(Watch, ShowReplacesTheToolbarAndOffersClipOnlyWithALink) {
  FakeToolbar* first = show_toolbar();
  watcher.show({"纯文字，没有地址"}, {});
  // The replaced window goes through remove_later like a hidden one, which keeps the first pointer
  // valid for the comparison.
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].get(), first);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_THAT(offered[0], testing::Contains(ToolbarAction::Clip));
  EXPECT_THAT(offered[1], testing::Not(testing::Contains(ToolbarAction::Clip)));
}

TEST_F(Watch, WithoutAToolbarWindowShowRecordsNothing) {
  Platform none = make_platform();
  // An empty hook is how a platform says that it has no toolbar window; show() must then return
  // without recording an application.
  none.open_toolbar = nullptr;
  Watcher linux_like(host, std::move(none));
  linux_like.show({"https://example.com/a"}, {});
  EXPECT_FALSE(linux_like.toolbar_shown());
  EXPECT_EQ(linux_like.last_app(), std::nullopt);
}

TEST(ToolbarActions, EnabledButtonsInTheirOrderClipOnlyWithALink) {
  using enum ToolbarAction;
  struct Case {
    const char* name;
    std::vector<settings::ToolbarButton> buttons;
    const char* text;
    std::vector<ToolbarAction> want;
  };
  const Case cases[] = {
      {"all enabled, with a link",
       settings::default_toolbar_buttons(),
       "看 www.example.com",
       {Translate, Explain, Copy, SendToTovix, Clip}},
      {"all enabled, no link",
       settings::default_toolbar_buttons(),
       "example.com",
       {Translate, Explain, Copy, SendToTovix}},
      {"configured order kept, disabled left out",
       {{Clip, true}, {Copy, false}, {Translate, true}},
       "https://a.example.org",
       {Clip, Translate}},
      {"nothing enabled", {{Translate, false}}, "text", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Toolbar bar;
    bar.buttons = c.buttons;
    EXPECT_EQ(toolbar_actions(bar, c.text), c.want);
  }
}

// The result is empty in every case, so the debug line is what tells the cases apart. The check
// asks for press 2: a probe stored for press 1 is dropped silently, even though it is marked as on
// a control.
TEST(ReleaseCheck, FindsNothingOnLinuxAndSaysWhyItSkipped) {
  struct Case {
    const char* name;
    std::uint64_t probed;
    platform::PressProbe probe;
    ReleaseMode mode;
    const char* want_err;
  };
  // Window 7 appears in a drag and in a double click; only the drag is skipped as a moved window.
  const Case cases[] = {
      {"a probe of another press", 1, {std::nullopt, std::nullopt, true}, ReleaseMode::Drag, ""},
      {"pressed on a control",
       2,
       {7, std::nullopt, true},
       ReleaseMode::Drag,
       "[debug] skip: pressed on a control\n"},
      {"a drag on a named window",
       2,
       {7, "detail", false},
       ReleaseMode::Drag,
       "[debug] skip: the window moved\n"},
      {"a double click on a named window", 2, {7, std::nullopt, false}, ReleaseMode::MultiClick, ""},
      {"an empty probe", 2, {}, ReleaseMode::Drag, ""},
  };
  ::setenv("QV_DEBUG", "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedProbe shared;
    shared.store(c.probed, c.probe);
    // Each case captures its own output, so a message from one cannot be counted for the next.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(release_check(shared, 2, c.mode).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want_err);
  }
  ::unsetenv("QV_DEBUG");
}

}  // namespace
}  // namespace qv::selection
