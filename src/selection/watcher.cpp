/*
 * Turns mouse events into toolbar decisions. pump drains the queue: a press is numbered, recorded
 * and possibly probed, and its release is classified as a gesture and handed to the platform as a
 * job. show and hide manage the single toolbar window, and auto_hide checks the cursor against it
 * once the events are handled. The press count ties these steps together, since a result carrying
 * an older number is out of date.
 */
#include "selection/watcher.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/debug.h"
#include "links/links.h"

namespace qv::selection {

using platform::MouseEvent;

bool Bounds::contains(Point p) const { return p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height; }

double Bounds::distance(Point p) const {
  // A point within the span gives 0 on that axis. For x 100 and width 200, a point at 330 gives dx
  // 30; with dy 40 the distance is 50.
  const double dx = std::max({x - p.x, 0.0, p.x - (x + width)});
  const double dy = std::max({y - p.y, 0.0, p.y - (y + height)});
  return std::hypot(dx, dy);
}

Bounds Bounds::shrunk(double by) const { return {x + by, y + by, width - 2 * by, height - 2 * by}; }

std::optional<ReleaseMode> release_mode(double moved, std::int64_t clicks, bool shift) {
  // Order matters: a double click that also moved 8 pixels is MultiClick, and a shift press
  // dragged 5 pixels or more is Drag.
  if (clicks > 1) return ReleaseMode::MultiClick;
  if (moved >= kDragDistance) return ReleaseMode::Drag;
  if (shift) return ReleaseMode::ShiftClick;
  return std::nullopt;
}

std::vector<settings::ToolbarAction> toolbar_actions(const settings::Toolbar& toolbar,
                                                     std::string_view text) {
  const bool has_links = !links::find_links(text).empty();
  std::vector<settings::ToolbarAction> actions;
  for (const auto& button : toolbar.buttons) {
    if (!button.enabled) continue;
    if (button.action == settings::ToolbarAction::Clip && !has_links) continue;
    actions.push_back(button.action);
  }
  return actions;
}

void SharedProbe::store(std::uint64_t press, platform::PressProbe probe) {
  // One lock covers both fields, so read never pairs one press's number with another's probe.
  std::lock_guard lock(mutex_);
  press_ = press;
  probe_ = std::move(probe);
}

std::pair<std::uint64_t, platform::PressProbe> SharedProbe::read() const {
  std::lock_guard lock(mutex_);
  return {press_, probe_};
}

std::optional<Found> release_check(const SharedProbe& shared, std::uint64_t press, ReleaseMode mode) {
  const auto [number, probe] = shared.read();
  // The probe is stored by a background task, so it may still belong to an earlier press.
  if (number != press) return std::nullopt;
  if (probe.on_control) {
    debug_line("skip: pressed on a control");
  } else if (probe.window && mode == ReleaseMode::Drag) {
    debug_line("skip: the window moved");
  }
  return std::nullopt;
}

Watcher::Watcher(Host& host, Platform platform) : host_(host), platform_(std::move(platform)) {}

void Watcher::pump() {
  if (!host_.toolbar().enabled) {
    // Draining keeps old gestures from being replayed when the toolbar is switched back on.
    while (platform_.events.try_recv()) {
    }
    return;
  }
  while (auto event = platform_.events.try_recv()) {
    if (event->kind == MouseEvent::kPress) {
      on_press(*event);
    } else if (event->kind == MouseEvent::kRelease) {
      on_release(*event);
    } else if (event->kind == MouseEvent::kOther) {
      hide();
    } else {
      break;  // not an event kind we know: the rest of the batch waits for the next tick
    }
  }
  auto_hide();
}

bool Watcher::on_card(Point p) const {
  const auto card = host_.card_bounds();
  return card && card->shrunk(kCardInset).contains(p);
}

void Watcher::on_press(const MouseEvent& event) {
  const Point p{event.x, event.y};
  const bool on_toolbar = toolbar_ && toolbar_->bounds.contains(p);
  if (!on_toolbar) hide();
  const bool card = on_card(p);
  const bool masks = host_.masks_open();
  // Every press counts, even one on our own interface, so a check still running for an earlier
  // release goes stale.
  ++presses_;
  press_ = Press{p, event.shift, event.ignore, on_toolbar || card || masks};
  if (!on_toolbar && !card && !masks && !event.ignore && platform_.probe_press)
    platform_.probe_press(presses_, probe_);
}

void Watcher::on_release(const MouseEvent& event) {
  // Taking the value out makes a press good for one release; a release with no recorded press, or
  // after sync_enabled cleared it, stops at the test below.
  const std::optional<bool> on_interface = std::exchange(press_.pending, std::nullopt);
  const settings::Toolbar& toolbar = host_.toolbar();
  const bool any_button = std::ranges::any_of(toolbar.buttons, &settings::ToolbarButton::enabled);
  if (!on_interface || *on_interface || press_.ignore || !toolbar.enabled || !any_button ||
      host_.masks_open())
    return;
  const Point r{event.x, event.y};
  const double moved = std::hypot(r.x - press_.at.x, r.y - press_.at.y);
  debug_line(fmt::format("release: moved {:.1f}, clicks {}, shift {}", moved, event.clicks, press_.shift));
  const auto mode = release_mode(moved, event.clicks, press_.shift);
  if (!mode || !platform_.release) return;
  platform_.release(ReleaseJob{presses_, probe_, r, *mode, toolbar.clipboard_fallback});
}

void Watcher::auto_hide() {
  if (!toolbar_) return;
  if (toolbar_->window->keep_open().value_or(false)) return;
  const Point q = platform_.cursor ? platform_.cursor() : Point{};
  const auto shown_for = platform_.clock.now() - toolbar_->shown_at;
  // With the right edge at 300, a cursor at 400 level with the toolbar keeps it during the first 4
  // seconds (100 is within 120) and hides it afterwards.
  const bool leave =
      shown_for > kNearTime ? !toolbar_->bounds.contains(q) : toolbar_->bounds.distance(q) > kNearDistance;
  if (leave) {
    hide();
    return;
  }
  const bool outside = !toolbar_->bounds.contains(q);
  if (outside != toolbar_->outside) {
    toolbar_->window->set_outside(outside);
    toolbar_->outside = outside;
  }
}

void Watcher::show(const platform::Selection& selection, const placement::Anchor& anchor) {
  hide();
  const auto actions = toolbar_actions(host_.toolbar(), selection.text);
  if (!platform_.open_toolbar) return;  // no toolbar window on this platform: the actions go unused
  auto window = platform_.open_toolbar(actions, anchor);
  if (!window) return;
  const Bounds bounds = window->bounds();
  toolbar_ = Toolbar{platform_.clock.now(), std::move(window), bounds, false};
}

void Watcher::hide() {
  if (!toolbar_) return;
  // The window is taken out before the state is cleared, so the toolbar already counts as hidden
  // when update runs. Without remove_later the window is destroyed on return.
  std::unique_ptr<ToolbarWindow> window = std::move(toolbar_->window);
  toolbar_.reset();
  window->update();
  if (platform_.remove_later) platform_.remove_later(std::move(window));
}

void Watcher::sync_enabled() {
  if (!host_.toolbar().enabled) {
    press_.pending.reset();
    hide();
  }
  host_.refresh_toolbar_menu(last_app_);
}

}  // namespace qv::selection
