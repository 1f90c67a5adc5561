#pragma once
// The hand-off after a region was chosen: wait until the masks are gone from
// the screen, let the platform capture and recognise the region, and hand the
// text (or the failure) to a translation card placed next to the region. On
// Linux the capture step fails at once and writes no file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "core/error.h"
#include "overlay/overlay.h"
#include "placement/card_frame.h"
#include "popup/popup.h"

namespace qv::overlay {

inline constexpr std::chrono::milliseconds kCaptureDelay{120};
inline constexpr const char* kCaptureFile = "quorvane-capture.png";
inline constexpr const char* kNotImplemented = "Linux 上的截图翻译还没有实现";
inline constexpr const char* kNoText = "截图中没有识别到文字";

// What the capture step recognised, and how long recognition took.
struct Recognised {
  std::string text;
  std::chrono::nanoseconds took{0};
};

// The platform's capture step: writes the region's pixels to `path` as PNG and
// recognises the text. Linux has none and fails before writing anything.
using CaptureStep =
    std::function<Result<Recognised>(const Region& region, const std::filesystem::path& path)>;
Result<Recognised> linux_capture(const Region& region, const std::filesystem::path& path);

// What the card is opened with: the text to translate or the failure to show,
// and the card's note.
struct CardContent {
  std::variant<std::string, popup::Failure> input;
  std::string note;
};
CardContent card_content(const Result<Recognised>& result);

// The card's anchor: the region's horizontal centre, its top and bottom.
placement::Anchor anchor_of(const Region& region);

// The fixed capture path in the system's temporary directory.
std::filesystem::path capture_path();

using OpenCard = std::function<void(CardContent content, placement::Anchor anchor)>;

// After `delay`, runs `step` on the background executor and hands its result
// to `open_card` on the UI thread.
void start_capture(const Region& region, OpenCard open_card, CaptureStep step = linux_capture,
                   std::chrono::milliseconds delay = kCaptureDelay);

}  // namespace qv::overlay
