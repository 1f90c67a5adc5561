#pragma once
// The rules of the selection toolbar: which mouse gestures may have selected
// text, when a press and its release count, which buttons to offer and when to
// take the toolbar away again. The watcher lives on the UI thread; it reads the
// application through a Host and reaches the platform and the background
// executor through the functions of a Platform, so every rule runs the same
// with scripted events. On Linux no event ever arrives and no toolbar window
// exists.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "placement/card_frame.h"
#include "platform/linux/mouse_monitor.h"
#include "platform/linux/platform_types.h"
#include "settings/settings.h"

namespace qv::selection {

inline constexpr double kDragDistance = 5.0;  // a release this far from its press is a drag
inline constexpr std::chrono::milliseconds kReleaseDelay{60};
inline constexpr std::chrono::milliseconds kRemovalDelay{110};  // a hidden toolbar's window goes after this
inline constexpr std::chrono::seconds kNearTime{
    4};  // while younger, the toolbar stays while the cursor is near
inline constexpr double kNearDistance = 120;
inline constexpr double kCardInset = 16;  // the card window's margin around the card

using placement::Point;

// A rectangle in screen pixels; edges count as inside.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool contains(Point p) const;
  // 0 inside, else the distance to the nearest edge.
  double distance(Point p) const;
  Bounds shrunk(double by) const;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

enum class ReleaseMode : std::uint8_t { Drag = 0, MultiClick = 1, ShiftClick = 2 };

// The gesture a release ends, or none when it selected nothing.
std::optional<ReleaseMode> release_mode(double moved, std::int64_t clicks, bool shift);

// The actions of the enabled buttons in their configured order; "clip" only
// when the text holds a link.
std::vector<settings::ToolbarAction> toolbar_actions(const settings::Toolbar& toolbar, std::string_view text);

// The probe of the latest probed press, shared with background tasks.
class SharedProbe {
 public:
  void store(std::uint64_t press, platform::PressProbe probe);
  std::pair<std::uint64_t, platform::PressProbe> read() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t press_ = 0;
  platform::PressProbe probe_;
};

// What the release task needs.
struct ReleaseJob {
  std::uint64_t press = 0;  // the press count when the release came
  std::shared_ptr<SharedProbe> probe;
  Point at;
  ReleaseMode mode = ReleaseMode::Drag;
  bool clipboard_fallback = true;
};

// A selection the release check found, with the place it was found.
struct Found {
  platform::Selection selection;
  placement::Anchor anchor;
};

// The release check of the Linux platform: it has no reader for this road, so
// it finds nothing; it only tells why it skipped a gesture it recognises.
std::optional<Found> release_check(const SharedProbe& probe, std::uint64_t press, ReleaseMode mode);

// A toolbar window as a platform that can show one provides it.
class ToolbarWindow {
 public:
  virtual ~ToolbarWindow() = default;
  virtual Bounds bounds() const = 0;
  // Asked before automatic hiding; nothing when the question failed.
  virtual std::optional<bool> keep_open() = 0;
  virtual void set_outside(bool outside) = 0;
  virtual void update() = 0;
};

// What the watcher reads and calls of the application.
class Host {
 public:
  virtual ~Host() = default;
  virtual const settings::Toolbar& toolbar() const = 0;
  // The open card's window bounds; nothing without a card or when unreadable.
  virtual std::optional<Bounds> card_bounds() const = 0;
  virtual bool masks_open() const = 0;
  virtual void refresh_toolbar_menu(const std::optional<platform::AppInfo>& last_app) = 0;
};

// How the watcher reaches the platform and the background executor.
struct Platform {
  explicit Platform(platform::MouseReceiver receiver) : events(std::move(receiver)) {}

  platform::MouseReceiver events;
  std::function<Point()> cursor;
  Clock clock;
  // Records the platform's probe of press number `press` in the background.
  std::function<void(std::uint64_t press, std::shared_ptr<SharedProbe>)> probe_press;
  // Waits, runs the release check and hands a found selection back to `show`.
  std::function<void(ReleaseJob)> release;
  // Opens a toolbar window with these actions near the anchor; empty when the
  // platform has none.
  std::function<std::unique_ptr<ToolbarWindow>(const std::vector<settings::ToolbarAction>&,
                                               const placement::Anchor&)>
      open_toolbar;
  // Removes a hidden toolbar's window after the removal delay.
  std::function<void(std::unique_ptr<ToolbarWindow>)> remove_later;
};

class Watcher {
 public:
  Watcher(Host& host, Platform platform);

  // Handles the waiting mouse events, then hides the toolbar when the cursor
  // left it. With the toolbar switched off the events are only discarded.
  void pump();
  // Offers the toolbar for a selection.
  void show(const platform::Selection& selection, const placement::Anchor& anchor);
  void hide();
  // Applies toolbar.enabled and refreshes the tray's toolbar items.
  void sync_enabled();

  // Whether pump() has work without a new wake-up: a mouse monitor that can
  // still deliver, or a shown toolbar to hide once the cursor leaves it.
  bool needs_ticks() const { return !platform_.events.disconnected() || toolbar_.has_value(); }

  const std::optional<platform::AppInfo>& last_app() const { return last_app_; }
  std::uint64_t presses() const { return presses_; }
  bool press_pending() const { return press_.pending.has_value(); }
  bool toolbar_shown() const { return toolbar_.has_value(); }

 private:
  struct Toolbar {
    std::chrono::steady_clock::time_point shown_at;
    std::unique_ptr<ToolbarWindow> window;
    Bounds bounds;
    bool outside = false;
  };
  struct Press {
    Point at;
    bool shift = false;
    bool ignore = false;
    std::optional<bool> pending;  // on our own interface (toolbar, card or masks)
  };

  void on_press(const platform::MouseEvent& event);
  void on_release(const platform::MouseEvent& event);
  void auto_hide();
  bool on_card(Point p) const;

  Host& host_;
  Platform platform_;
  std::optional<platform::AppInfo> last_app_;
  std::optional<Toolbar> toolbar_;
  Press press_;
  std::shared_ptr<SharedProbe> probe_ = std::make_shared<SharedProbe>();
  std::uint64_t presses_ = 0;
};

}  // namespace qv::selection
