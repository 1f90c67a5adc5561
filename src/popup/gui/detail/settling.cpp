/*
 * Decides when a measured card size goes to the window, and turns that size into window geometry.
 * Both functions read card.measured_size but do not write it, so the caller must store each new
 * measurement.
 */
#include "popup/gui/detail/settling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "placement/card_frame.h"
#include "popup/sizing.h"

namespace qv::popup::gui {
namespace {

constexpr std::uint32_t kSettleFrames = 13;

int px(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// Differences up to 1 px count as unchanged. The first twelve unsettled calls can ask for another
// frame; the thirteenth settles the card even if its size still moves.
SettleStep settle_step(Popup& card, Size measured, bool unsure) {
  const bool changed = std::fabs(measured.width - card.measured_size.width) > 1 ||
                       std::fabs(measured.height - card.measured_size.height) > 1;
  if (changed && card.settled) return {.hand_on = true};
  if (!changed && card.settled) return {};
  ++card.settle_frames;
  if (card.settle_frames < kSettleFrames && (changed || unsure))
    return {.hand_on = changed, .another_frame = true};
  card.settled = true;
  return {.hand_on = true};
}

WindowPlace window_place(Popup& card, int margin) {
  const Size measured = card.measured_size;
  const double cap = height_cap(card);
  // A NaN height takes the full cap.
  const double h = std::isnan(measured.height) ? cap : std::min(cap, measured.height);
  if (!card.placement) {
    return {QSize(px(measured.width) + 2 * margin, px(std::max(h, placement::kMinHeight)) + 2 * margin),
            std::nullopt};
  }
  const auto frame = placement::card_frame(
      card.placement->anchor, card.placement->area,
      card.placement->above ? placement::Prefer::Above : placement::Prefer::Below, measured.width, h);
  // The side chosen now is the preference next time.
  card.placement->above = frame.above;
  // The origin moves back by margin, so the card itself lands on the frame's origin.
  return {QSize(px(measured.width) + 2 * margin, px(frame.height) + 2 * margin),
          QPoint(px(frame.origin.x) - margin, px(frame.origin.y) - margin)};
}

}  // namespace qv::popup::gui
