/*
 * Covers the displays with masks and turns the region chosen on one of them into a translation
 * card. Each mask reports to the callback made in open_mask, which closes all masks and starts the
 * capture; open_card then receives the captured content. State.overlays holds the open masks and
 * also blocks a second round.
 */
#include "app/gui/screenshot.h"

#include <cstdio>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <fmt/format.h>

#include "app/gui/hotkeys.h"
#include "app/gui/popups.h"
#include "app/gui/state.h"
#include "core/log.h"
#include "overlay/capture.h"
#include "overlay/overlay.h"
#include "selection/gui/selection.h"

namespace qv::app::gui {
namespace {

void open_card(overlay::CardContent content, placement::Anchor anchor) {
  if (!state_installed()) return;
  show_and_translate(popup::kTitleScreenshot, std::move(content.input), std::move(content.note), false,
                     anchor);
}

Result<QWidget*> open_mask(const QRect& display, std::chrono::milliseconds capture_delay) {
  auto* mask = new overlay::Overlay([capture_delay](std::optional<overlay::Region> region) {
    if (!state_installed()) return;
    // The masks close before the capture is started, to keep them out of the picture. Without a
    // region, closing them is all that happens.
    close_overlays();
    if (region) overlay::start_capture(*region, open_card, overlay::linux_capture, capture_delay);
  });
  mask->setGeometry(display);
  mask->show();
  if (!mask->windowHandle()) {
    delete mask;
    return fail("无法创建遮罩窗口");
  }
  return mask;
}

}  // namespace

std::vector<QRect> display_bounds() {
  std::vector<QRect> out;
  for (const QScreen* screen : QGuiApplication::screens()) out.push_back(screen->geometry());
  return out;
}

void open_screenshot_masks(const std::vector<QRect>& displays, std::chrono::milliseconds capture_delay) {
  State& s = state();
  if (!s.overlays.empty()) return;
  close_popup_and_cancel_explanation();
  selection::hide();
  for (const QRect& display : displays) {
    auto mask = open_mask(display, capture_delay);
    if (mask) {
      // A display whose mask fails is logged and skipped; the others still get theirs.
      s.overlays.emplace_back(*mask);
    } else {
      log_line(fmt::format("打开截图遮罩失败：{}", error_chain(mask.error())));
    }
  }
  sync_escape();
}

}  // namespace qv::app::gui
