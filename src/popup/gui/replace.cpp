/*
 * Carries a click on replace through a background step and back to the card. replace marks the
 * card busy and starts the step; apply_answer then either records the failure on the card or
 * closes it and, for an AfterClose answer, schedules the follow-up. The card may disappear in
 * between, so it is held through a QPointer.
 */
#include "popup/gui/replace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <fmt/format.h>

#include "core/debug.h"
#include "core/gui/background.h"
#include "popup/gui/card_view.h"

namespace qv::popup::gui {
namespace {

void apply_answer(const QPointer<CardView>& card, const ReplaceSteps& steps, const std::string& translation,
                  const Result<platform::Replaced>& answer) {
  if (!answer) {
    if (!card) return;
    card->card().replace_state = ReplaceFailed{answer.error().message()};
    card->notify();
    return;
  }
  // A card closed or replaced meanwhile is not closed again: that would close its successor.
  if (card && steps.close) steps.close();
  // Reached even when the card is gone: the follow-up needs only the copied translation and value.
  if (answer->kind != platform::Replaced::Kind::AfterClose || !steps.follow_up) return;
  // The application is the timer's context, so closing the card does not cancel it.
  QTimer::singleShot(steps.follow_up_delay, QCoreApplication::instance(),
                     [follow_up = steps.follow_up, translation, value = answer->value] {
                       ui::in_background([follow_up, translation, value] { follow_up(translation, value); });
                     });
}

}  // namespace

ReplaceSteps linux_replace_steps(std::function<void()> close) {
  ReplaceSteps steps;
  steps.replace = [](std::string, std::string) -> Result<platform::Replaced> {
    return platform::Replaced{platform::Replaced::Kind::AfterClose, 0};
  };
  steps.follow_up = [](std::string, std::int64_t) {};
  steps.close = std::move(close);
  return steps;
}

void replace(CardView& view, ReplaceSteps steps) {
  Popup& card = view.card();
  debug_line(fmt::format("popup: replace clicked (target {})", card.replace_available));
  const auto* done = std::get_if<Done>(&card.phase);
  // A failed state passes this check, so the user can try again after an error.
  if (!card.replace_available || !done || std::holds_alternative<ReplaceBusy>(card.replace_state)) return;
  // Both texts are copied because the card's source and phase may change while the step runs.
  std::string source = card.source;
  std::string translation = done->text;
  card.replace_state = ReplaceBusy{};
  view.notify();

  QPointer<CardView> handle(&view);
  ui::in_background(
      [steps, source = std::move(source), translation] { return steps.replace(source, translation); },
      [handle, steps, translation](const Result<platform::Replaced>& answer) {
        apply_answer(handle, steps, translation, answer);
      });
}

}  // namespace qv::popup::gui
