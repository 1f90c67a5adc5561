// The screenshot action: one mask per display, Escape, a chosen region ending
// in the screenshot card beside it, and the toolbar taken away whenever a card
// or the masks open.
#include "app/gui/screenshot.h"

#include <QApplication>
#include <QMouseEvent>
#include <QThreadPool>

#include "app/gui/gui_fixture.h"
#include "app/gui/popups.h"
#include "app/gui/pump.h"
#include "overlay/overlay.h"
#include "popup/gui/card_view.h"

namespace qv::app::gui::test {
namespace {

using namespace std::chrono_literals;

// A toolbar window, as a platform that has one would open it.
struct StubToolbar : selection::ToolbarWindow {
  // No real window stands behind the stub. It answers just enough for the watcher to hold a
  // toolbar and count it as shown.
  selection::Bounds bounds() const override { return {0, 0, 100, 30}; }
  std::optional<bool> keep_open() override { return false; }
  void set_outside(bool) override {}
  void update() override {}
};

// Runs the screenshot actions in-process, with a watcher whose toolbar is the stub, so the tests
// can see it shown and taken away without a window of its own.
class Screenshot : public GuiState {
 protected:
  void SetUp() override {
    GuiState::SetUp();
    state().card_timings.frame_interval = std::chrono::milliseconds(0);
    // The Linux platform with only its toolbar opener replaced. This follows the base SetUp
    // because selection_host needs the State made there.
    selection::Platform platform = selection::linux_platform();
    platform.open_toolbar = [](const auto&, const auto&) { return std::make_unique<StubToolbar>(); };
    selection::init(selection_host(state()), std::move(platform));
  }
  // Masks and card go first, then settle() runs what they left behind, and the base fixture comes
  // last: late replies and deferred deletions still find the State in place.
  void TearDown() override {
    close_overlays();
    if (state().popup) close_popup_and_cancel_explanation();
    settle();
    GuiState::TearDown();
  }

  // Lets deferred steps, background tasks and their replies run.
  static void settle() {
    // Several rounds, because a finished task may post a reply that starts another task or closes
    // a widget. Deferred deletions are sent by hand, as processEvents called outside a running
    // event loop does not carry them out.
    for (int i = 0; i < 5; ++i) {
      QThreadPool::globalInstance()->waitForDone();
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // Asks the fixture's registrar whether Escape is registered now. The key should be taken only
  // while a mask or card is there to close.
  bool escape_held() const { return reg->registered.contains(platform::hotkey_id(escape_hotkey())); }

  // Sends a press, one move and a release straight to the mask, without the window system. Points
  // are in the mask's own coordinates; the global position is derived from them. The release
  // carries no held button, as Qt leaves the button just released out of that set.
  static void drag(QWidget* mask, QPointF from, QPointF to) {
    auto send = [mask](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
      QMouseEvent e(type, at, mask->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
      QApplication::sendEvent(mask, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
  }

  // The second display starts at x = 1920, so on it a mask's own coordinates differ from the
  // desktop's and a forgotten offset shows.
  const std::vector<QRect> two_displays{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
};

TEST_F(Screenshot, MasksOpenOnEveryDisplayAtItsOriginAfterTheCardAndToolbarGo) {
  show_and_translate(popup::kTitleSelection, popup::Failure{"旧卡片"}, "", false, std::nullopt);
  ASSERT_TRUE(state().popup);
  selection::show({"text"}, {});
  ASSERT_TRUE(selection::watcher()->toolbar_shown());

  // With a delay of 0 ms the masks are there when the call returns; the checks below run no event
  // loop first.
  open_screenshot_masks(two_displays, 0ms);
  EXPECT_FALSE(state().popup);
  EXPECT_FALSE(selection::watcher()->toolbar_shown());
  ASSERT_EQ(state().overlays.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(state().overlays[i]);
    EXPECT_EQ(state().overlays[i]->geometry(), two_displays[i]);
    EXPECT_TRUE(state().overlays[i]->isVisible());
  }
  EXPECT_TRUE(escape_held());

  // Compares the mask pointers themselves, so masks closed and opened anew would fail as well as
  // additional ones.
  const auto first = state().overlays;
  run_action(Action::Screenshot);
  EXPECT_EQ(state().overlays, first) << "a second press while masks are open does nothing";
}

TEST_F(Screenshot, EscapeClosesTheMasksWithoutACard) {
  open_screenshot_masks(two_displays, 0ms);
  // A copy, since Escape empties the State's list. Its entries turn null when their widgets are
  // deleted, which lets the test see the masks first hidden and, after settle(), destroyed.
  const auto masks = state().overlays;
  run_action(Action::Escape);
  EXPECT_TRUE(state().overlays.empty());
  EXPECT_FALSE(escape_held());
  for (const auto& mask : masks) EXPECT_FALSE(mask->isVisible()) << "off the screen at once";
  settle();
  EXPECT_FALSE(state().popup);
  for (const auto& mask : masks) EXPECT_FALSE(mask) << "and gone";
}

TEST_F(Screenshot, ARegionClosesEveryMaskAndOpensTheScreenshotCardBesideIt) {
  open_screenshot_masks(two_displays, 0ms);
  QWidget* second = state().overlays[1];
  // The failure is logged while settle() runs, so the capture has to span both the drag and the
  // settling.
  testing::internal::CaptureStderr();
  // Dragged up and to the left on purpose: the region must come out the same as for a drag from
  // its upper left corner.
  drag(second, {300, 200}, {100, 120});
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(state().overlays.empty());
  ASSERT_TRUE(card());
  const popup::Popup& c = card()->card();
  EXPECT_EQ(c.title, "截图翻译");
  ASSERT_TRUE(std::holds_alternative<popup::Failed>(c.phase));
  EXPECT_EQ(std::get<popup::Failed>(c.phase).failure.message, "Linux 上的截图翻译还没有实现");
  EXPECT_FALSE(c.replace_available);
  ASSERT_TRUE(c.placement);
  const QPoint origin = two_displays[1].topLeft();
  // The region spans x 100 to 300 and y 120 to 200 on the mask. Its middle is 200, so with the
  // display's origin (1920, 0) the anchor is x 2120, top 120, bottom 200.
  EXPECT_EQ(c.placement->anchor,
            (placement::Anchor{origin.x() + 200.0, origin.y() + 120.0, origin.y() + 200.0}));
  EXPECT_NE(err.find("[截图翻译] 失败：Linux 上的截图翻译还没有实现\n"), std::string::npos) << err;
  EXPECT_TRUE(escape_held()) << "now for the card";
}

TEST_F(Screenshot, ASmallDragOrAClickOnlyClosesTheMasks) {
  struct Case {
    const char* name;
    QPointF from, to;
  };
  // One side of 5 px is enough to reject a region even though the other is 40, whichever side it
  // is; the click has no extent at all.
  const Case cases[] = {
      {"5 × 40 px", {100, 100}, {105, 140}},
      {"40 × 5 px", {100, 100}, {140, 105}},
      {"a click", {100, 100}, {100, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_screenshot_masks(two_displays, 0ms);
    drag(state().overlays[0], c.from, c.to);
    settle();
    EXPECT_TRUE(state().overlays.empty());
    EXPECT_FALSE(state().popup);
    EXPECT_FALSE(escape_held());
  }
}

TEST_F(Screenshot, WithNoDisplayNothingOpensAndEscapeStaysFree) {
  // With no mask to close, holding Escape would only take the key from other programs.
  open_screenshot_masks({}, 0ms);
  EXPECT_TRUE(state().overlays.empty());
  EXPECT_FALSE(escape_held());
}

TEST_F(Screenshot, OpeningACardTakesTheToolbarAway) {
  selection::show({"text"}, {});
  ASSERT_TRUE(selection::watcher()->toolbar_shown());
  show_and_translate(popup::kTitleSelection, popup::Failure{"x"}, "", false, std::nullopt);
  // Checked without settle(): the toolbar must be gone by the time the card's call returns.
  EXPECT_FALSE(selection::watcher()->toolbar_shown());
}

TEST_F(Screenshot, DisablingInTheCurrentAppWithNoAppSeenDoesNothing) {
  EXPECT_EQ(selection::last_app(), std::nullopt);
  // A disabled QAction ignores trigger(), so the item is enabled by hand to get the choice as far
  // as the pump with no app known.
  state().tray_menu->disable_item->setEnabled(true);
  state().tray_menu->disable_item->trigger();
  ASSERT_TRUE(pump_step());
  EXPECT_FALSE(std::filesystem::exists(settings_file())) << "not even a save";
  EXPECT_TRUE(state().settings.toolbar.disabled_apps.empty());

  // Rebuilds the item from what the watcher knows: with no app seen it gets the general label and
  // is disabled again, undoing the change above.
  refresh_toolbar_menu();
  EXPECT_EQ(state().tray_menu->disable_item->text(), "在当前应用中停用");
  EXPECT_FALSE(state().tray_menu->disable_item->isEnabled());
}

}  // namespace
}  // namespace qv::app::gui::test
