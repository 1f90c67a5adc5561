// The card's replace button as the bookkeeping wires it on Linux: the click
// closes the card and nothing else happens.
#include <QAbstractButton>
#include <QApplication>
#include <QThreadPool>

#include "app/gui/gui_fixture.h"
#include "app/gui/popups.h"
#include "popup/gui/card_view.h"

namespace qv::app::gui::test {
namespace {

class CardReplace : public GuiState {};

TEST_F(CardReplace, OnLinuxTheButtonClosesTheTranslatedCard) {
  state().card_timings.frame_interval = std::chrono::milliseconds(0);
  auto card = popup::Popup::create(popup::kTitleSelection, "hello", popup::Done{"你好"}, "");
  card.replace_available = true;
  ASSERT_TRUE(open_popup(std::move(card), std::nullopt));
  auto* view = qobject_cast<popup::gui::CardView*>(state().popup.data());
  auto* button = view->findChild<QAbstractButton*>("replace");
  ASSERT_TRUE(button && button->isVisibleTo(view));
  button->click();
  for (int i = 0; i < 20 && state().popup; ++i) {
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
  }
  EXPECT_FALSE(state().popup);
}

}  // namespace
}  // namespace qv::app::gui::test
