/*
 * Carries a chosen region to a translation card: start_capture waits, runs the capture step in the
 * background, turns its result into card content and opens the card beside the region.
 */
#include "overlay/capture.h"

#include <QCoreApplication>
#include <QTimer>

#include <fmt/format.h>

#include "core/gui/background.h"
#include "core/text.h"

namespace qv::overlay {

Result<Recognised> linux_capture(const Region&, const std::filesystem::path&) {
  return fail(kNotImplemented);
}

CardContent card_content(const Result<Recognised>& result) {
  if (!result) return {popup::Failure::from(result.error()), ""};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(result->took).count();
  std::string note = fmt::format("OCR {} ms", ms);
  // Whitespace alone counts as no text, yet the card still shows the time taken; a failed step has
  // no time to show.
  if (text::trim(result->text).empty()) return {popup::Failure{kNoText}, std::move(note)};
  return {result->text, std::move(note)};
}

placement::Anchor anchor_of(const Region& r) { return {r.x + r.width / 2, r.y, r.y + r.height}; }

std::filesystem::path capture_path() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / kCaptureFile;
}

void start_capture(const Region& region, OpenCard open_card, CaptureStep step,
                   std::chrono::milliseconds delay) {
  // The lambdas hold copies, since the caller's region may be gone when the timer fires.
  QTimer::singleShot(delay, QCoreApplication::instance(), [region, open_card, step] {
    ui::in_background([region, step] { return card_content(step(region, capture_path())); },
                      [open_card, region](auto content) { open_card(content, anchor_of(region)); });
  });
}

}  // namespace qv::overlay
