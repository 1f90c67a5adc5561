#pragma once
// Card sizing: an estimate from character widths before the card is drawn,
// and a measurement with real text shaping after. Both use one scheme: a
// width rule, then a head, the source lines, the body and, on explanation
// cards, the status, notice and source rows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "popup/popup.h"

namespace qv::popup {

inline constexpr double kDefaultWidth = 440;
inline constexpr double kDefaultHeightCap = 460;

// Estimated width of the widest line of `text` at `px`, without font data:
// one unit for a wide (CJK, full-width) character, 0.55 for any other.
double estimate_width(std::string_view text, double px);

struct Shaped {
  std::uint64_t lines = 0;
  double width = 0;
};

// Shapes `text` at `px`; when `wrap` is set lines wrap at `wrap_width`,
// otherwise only at line breaks. The card view supplies one over the
// window's text style.
using Shaper = std::function<Shaped(std::string_view text, bool wrap, double px, double wrap_width)>;

// The saved size as the layout may use it: a width or height that is not a
// positive finite number counts as not saved.
std::optional<double> saved_width(const Popup& card);
std::optional<double> saved_height(const Popup& card);

// The height cap: the saved height, else 460.
double height_cap(const Popup& card);

// The card width from natural text widths given by `natural(text, px)`.
double card_width(const Popup& card, const std::function<double(std::string_view, double)>& natural,
                  bool measured);

// The measured card size, uncapped.
Size content_size(const Popup& card, const Shaper& shape);

struct Estimate {
  double width = 0;
  double height = 0;  // wanted height, already limited by the height cap
};

// The opening estimate, before the card has a window.
Estimate opening_estimate(const Popup& card);

}  // namespace qv::popup
