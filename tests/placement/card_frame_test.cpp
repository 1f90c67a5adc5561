#include "placement/card_frame.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qv::placement {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* name;
  Anchor anchor;
  Area area;
  Prefer prefer;
  double width;
  double height;
  CardFrame want;
};

TEST(CardFrame, PlacesByTheRules) {
  const Area opening{0, 25, 1440, 875};
  const Anchor made_up{0, -11, 11};
  const Case cases[] = {
      // No anchor known: the card lands at the upper left of the area.
      {"opening defaults", made_up, opening, Prefer::Auto, 440, 300, {{6, 31}, 300, false}},
      // Room above (314 - 8 - 6) is exactly the height.
      {"above fits exactly",
       {500, 314, 330},
       {0, 0, 1000, 1000},
       Prefer::Above,
       200,
       300,
       {{400, 6}, 300, true}},
      {"below wanted, only above fits",
       {500, 800, 820},
       {0, 0, 1000, 1000},
       Prefer::Below,
       200,
       300,
       {{400, 492}, 300, true}},
      // Room below 100, above 300: the larger side wins and the height is cut.
      {"more room above", {500, 314, 330}, {0, 0, 1000, 444}, Prefer::Auto, 200, 500, {{400, 6}, 300, true}},
      {"tie goes below",
       {500, 214, 230},
       {0, 0, 1000, 444},
       Prefer::Auto,
       200,
       500,
       {{400, 238}, 200, false}},
      // 50 px on either side: the minimum height, clamped to end 6 px inside.
      {"minimum height", {500, 64, 136}, {0, 0, 1000, 200}, Prefer::Auto, 200, 300, {{400, 98}, 96, false}},
      {"wider than the area",
       {700, 100, 120},
       {100, 0, 1440, 900},
       Prefer::Auto,
       1500,
       200,
       {{106, 128}, 200, false}},
      {"near the right edge", {1430, 100, 120}, opening, Prefer::Auto, 440, 200, {{994, 128}, 200, false}},
      {"taller than the area", made_up, {0, 25, 1440, 100}, Prefer::Auto, 440, 900, {{6, 31}, 100, false}},
      // A NaN height fits nowhere and takes the room of the larger side.
      {"NaN height", made_up, opening, Prefer::Auto, 440, kNaN, {{6, 31}, 875, false}},
      {"NaN height and room", {0, -11, kNaN}, opening, Prefer::Auto, 440, kNaN, {{6, 31}, 96, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CardFrame got = card_frame(c.anchor, c.area, c.prefer, c.width, c.height);
    EXPECT_DOUBLE_EQ(got.origin.x, c.want.origin.x);
    EXPECT_DOUBLE_EQ(got.origin.y, c.want.origin.y);
    EXPECT_DOUBLE_EQ(got.height, c.want.height);
    EXPECT_EQ(got.above, c.want.above);
  }
}

}  // namespace
}  // namespace qv::placement
