#pragma once
// Where the popup card goes: beside the selection, inside a screen area.
// Pure numbers, in screen pixels; x grows to the right and y downward.

#include <cstdint>

namespace qv::placement {

// Where the selection is: its horizontal centre and its top and bottom edges.
struct Anchor {
  double x = 0;
  double top = 0;
  double bottom = 0;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

struct Area {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Area&, const Area&) = default;
};

enum class Prefer : std::uint8_t { Below = 0, Above = 1, Auto = 2 };

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct CardFrame {
  Point origin;   // the card's upper left corner
  double height;  // the card's height after fitting
  bool above;     // the card lies above the anchor
};

inline constexpr double kScreenMargin = 6;
inline constexpr double kAnchorGap = 8;
inline constexpr double kMinHeight = 96;

// Chooses the side, fits the height and clamps the card into the area. The
// card keeps `width`; `height` is what it wants after the caller's own cap.
CardFrame card_frame(const Anchor& anchor, const Area& area, Prefer prefer, double width, double height);

}  // namespace qv::placement
