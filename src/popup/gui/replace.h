#pragma once
// The card's replace button: replaces the selected text in its application
// with the translation. The platform's steps run on the background executor;
// depending on their answer the card closes at once, closes and lets the
// platform finish 120 ms later, or shows the failure in its header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "platform/linux/platform_types.h"

namespace qv::popup::gui {

class CardView;

inline constexpr std::chrono::milliseconds kFollowUpDelay{120};

struct ReplaceSteps {
  // Replaces `source` by `translation` in the source application (background).
  std::function<Result<platform::Replaced>(std::string source, std::string translation)> replace;
  // Finishes an AfterClose answer with the value it came with (background).
  std::function<void(std::string translation, std::int64_t value)> follow_up;
  // Closes the open card.
  std::function<void()> close;
  std::chrono::milliseconds follow_up_delay = kFollowUpDelay;
};

// Linux cannot write into another application: the replace step drops both
// texts and answers AfterClose with 0, and the follow-up does nothing.
ReplaceSteps linux_replace_steps(std::function<void()> close);

// The click handler: nothing unless the card offers replacing, holds its
// translation and is not busy already; else marks it busy and starts the steps.
void replace(CardView& view, ReplaceSteps steps);

}  // namespace qv::popup::gui
