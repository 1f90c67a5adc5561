// The card's window on the real X display, as a taskbar and the screen see
// it: kept off the taskbar, and without a compositing manager cut to the card,
// so that its transparent margin cannot show as black.
#include <QWindow>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "app/gui/hotkeys.h"
#include "app/gui/popups.h"
#include "app/gui/state.h"
#include "platform/linux/hotkey_registrar.h"
#include "popup/gui/card_view.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"
#include "support/x11_client.h"

namespace qv::app::gui {
namespace {

using popup::gui::CardView;

// Opens the card with a failure instead of a text, so no translation is started, and runs the
// event loop until the window is exposed. Returns null if no card opened. A wait that times out
// still returns the view.
CardView* open_card() {
  show_and_translate(popup::kTitleSelection, popup::Failure{"失败了"}, "", false,
                     placement::Anchor{400, 300, 320});
  auto* view = qobject_cast<CardView*>(state().popup.data());
  if (view)
    qv::test::process_until([&] { return view->windowHandle() && view->windowHandle()->isExposed(); });
  return view;
}

// The State with the real registrar, which the card's Escape goes through.
class CardWindowX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto manager = platform::create_x11_hotkey_registrar();
    ASSERT_TRUE(manager) << error_chain(manager.error());
    auto s = make_state();
    // Moved out only after the ASSERT above, since an error result holds no registrar.
    s->manager = std::move(*manager);
    s->escape = escape_hotkey();
    install_state(std::move(s));
  }
  void TearDown() override {
    close_popup_and_cancel_explanation();
    // The condition is never true, so this runs the event loop for the full 300 ms. The closed
    // window can finish while the State is still installed.
    qv::test::process_until([] { return false; }, std::chrono::milliseconds(300));
    install_state(nullptr);
  }

  qv::test::TempHome home_;
};

TEST_F(CardWindowX11, StaysOffTheTaskbar) {
  CardView* view = open_card();
  ASSERT_NE(view, nullptr);
  qv::test::XClient taskbar;
  // Qt's window id is as wide as a pointer, while X11 ids fit in 32 bits.
  const auto states = taskbar.window_states(static_cast<std::uint32_t>(view->winId()));
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end())
      << "the library's own states stay";
}

TEST_F(CardWindowX11, WithoutACompositorOnlyTheCardIsWindow) {
  struct Row {
    const char* name;
    bool compositor;
  };
  for (const Row row : {Row{"no compositing manager", false}, Row{"a compositing manager runs", true}}) {
    SCOPED_TRACE(row.name);
    std::optional<qv::test::XClient> compositor;
    // Owning this selection is how a compositing manager announces itself for screen 0. It must
    // happen before the card opens, and the optional outside the if keeps the client alive for the
    // whole row.
    if (row.compositor) compositor.emplace().own_selection("_NET_WM_CM_S0");
    CardView* view = open_card();
    ASSERT_NE(view, nullptr);
    const QRegion shape = view->mask();
    const QRect card =
        view->rect().adjusted(CardView::kMargin, CardView::kMargin, -CardView::kMargin, -CardView::kMargin);
    if (row.compositor) {
      // For a Qt widget an empty mask means that none is set, so the whole window shows.
      EXPECT_TRUE(shape.isEmpty()) << "the margin keeps its shadow";
    } else {
      EXPECT_TRUE(shape.contains(card.center()));
      // Ten pixels along the top edge the rounding must be over, while the exact corner, checked
      // below, is cut away.
      EXPECT_TRUE(shape.contains(QPoint(card.left() + 10, card.top())));
      EXPECT_FALSE(shape.contains(QPoint(card.left() - 1, card.center().y()))) << "the margin is cut away";
      EXPECT_FALSE(shape.contains(card.topLeft())) << "so are the rounded corners";
    }
    // Closes this row's card, so that the next row opens its own under the other condition.
    close_popup_and_cancel_explanation();
  }
}

}  // namespace
}  // namespace qv::app::gui
