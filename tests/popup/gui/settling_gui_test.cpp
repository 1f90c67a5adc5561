// The card's size settling: a settled card hands a changed size on at once;
// before that, each measurement counts a frame and the card waits for its size
// (or an unsure measurement) to stop changing, a dozen frames at the most.
#include "popup/gui/detail/settling.h"

#include <gtest/gtest.h>

namespace qv::popup::gui {
namespace {

struct Row {
  const char* name;
  bool settled;
  std::uint32_t frames;  // counted before this measurement
  double width;          // measured; the card had 300
  bool unsure;
  SettleStep want;
  bool settled_after;
  std::uint32_t frames_after;
};

TEST(SettleStepTest, DecidesPerMeasurement) {
  const Row rows[] = {
      {"a settled card hands a new size on", true, 13, 320, false, {true, false}, true, 13},
      {"a settled card ignores a change within a pixel", true, 13, 300.8, true, {false, false}, true, 13},
      {"an unsettled card's new size goes on and is measured again",
       false,
       2,
       320,
       false,
       {true, true},
       false,
       3},
      {"an unsure measurement waits another frame", false, 2, 300, true, {false, true}, false, 3},
      {"a steady sure size settles the card", false, 2, 300, false, {true, false}, true, 3},
      {"the thirteenth frame settles a still changing card", false, 12, 320, false, {true, false}, true, 13},
      {"the thirteenth frame settles an unsure card", false, 12, 300, true, {true, false}, true, 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Popup card = Popup::create("翻译", "text", Waiting{}, "");
    card.measured_size = Size{300, 200};
    card.settled = row.settled;
    card.settle_frames = row.frames;
    const SettleStep step = settle_step(card, Size{row.width, 200}, row.unsure);
    EXPECT_EQ(step.hand_on, row.want.hand_on);
    EXPECT_EQ(step.another_frame, row.want.another_frame);
    EXPECT_EQ(card.settled, row.settled_after);
    EXPECT_EQ(card.settle_frames, row.frames_after);
  }
}

}  // namespace
}  // namespace qv::popup::gui
