/*
 * Owns the process's single watcher together with the host it reads, and supplies the timers and
 * background tasks behind it. A release waits on a timer, is checked in the background, and comes
 * back to the watcher's show only if no newer press arrived. The remaining functions forward to
 * the installed watcher and do nothing without one.
 */
#include "selection/gui/selection.h"

#include <QCoreApplication>
#include <QTimer>

#include "core/gui/background.h"

namespace qv::selection {
namespace {

// The host is declared first so that it is destroyed last; the watcher keeps a reference to it.
struct Installed {
  std::unique_ptr<Host> host;
  std::unique_ptr<Watcher> watcher;
};

Installed& installed() {
  static Installed instance;
  return instance;
}

void run_release(ReleaseJob job) {
  // The closure owns the job, so the shared probe outlives the delay even if the watcher is gone.
  QTimer::singleShot(kReleaseDelay, QCoreApplication::instance(), [job = std::move(job)] {
    ui::in_background([job] { return release_check(*job.probe, job.press, job.mode); },
                      [press = job.press](const auto& found) {
                        // A newer press makes this selection stale.
                        if (Watcher* w = watcher(); found && w && w->presses() == press)
                          w->show(found->selection, found->anchor);
                      });
  });
}

}  // namespace

Platform linux_platform() {
  Platform p(platform::start_mouse_monitor());
  p.cursor = [] { return Point{0, 0}; };
  p.probe_press = [](std::uint64_t press, std::shared_ptr<SharedProbe> probe) {
    ui::in_background([press, probe] { probe->store(press, platform::PressProbe{}); });
  };
  p.release = run_release;
  p.remove_later = [](std::unique_ptr<ToolbarWindow> window) {
    // A shared pointer makes the closure copyable, which a unique pointer would not.
    std::shared_ptr<ToolbarWindow> held(std::move(window));
    QTimer::singleShot(kRemovalDelay, QCoreApplication::instance(), [held]() mutable { held.reset(); });
  };
  return p;
}

void init(std::unique_ptr<Host> host, Platform platform) {
  Installed& i = installed();
  // The old watcher must go before the host it refers to is replaced.
  i.watcher.reset();
  i.host = std::move(host);
  i.watcher = std::make_unique<Watcher>(*i.host, std::move(platform));
}

void reset() {
  Installed& i = installed();
  i.watcher.reset();
  i.host.reset();
}

Watcher* watcher() { return installed().watcher.get(); }

void pump() {
  if (Watcher* w = watcher()) w->pump();
}

bool needs_ticks() {
  const Watcher* w = watcher();
  return w && w->needs_ticks();
}

void show(const platform::Selection& selection, const placement::Anchor& anchor) {
  if (Watcher* w = watcher()) w->show(selection, anchor);
}

void hide() {
  if (Watcher* w = watcher()) w->hide();
}

void sync_enabled() {
  if (Watcher* w = watcher()) w->sync_enabled();
}

std::optional<platform::AppInfo> last_app() {
  const Watcher* w = watcher();
  return w ? w->last_app() : std::nullopt;
}

}  // namespace qv::selection
