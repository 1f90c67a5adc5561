/*
 * Wires the meeting controller to the application and the windows, and drives it from one timer on
 * the UI thread. The controller reaches outward through UiControllerHost, while the bar and the
 * meetings window reach it through WindowsHost; both adapters only forward. All of it lives in one
 * Installed object that init() fills from the bottom up and reset() drops. The remaining functions
 * act on that object, and toggle and finish_before_exit do nothing while it is absent.
 */
#include "meeting/gui/meeting_ui.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <memory>

#include <QTimer>

#include "core/gui/background.h"
#include "meeting/gui/host.h"
#include "meeting/gui/windows.h"
#include "platform/linux/open_url.h"

namespace qv::meeting {
namespace {

// The controller's view of the application and of the meeting windows.
class UiControllerHost : public ControllerHost {
 public:
  // Keeps a reference, so the AppLink must already sit in its final place and outlive this host.
  explicit UiControllerHost(const AppLink& app) : app_(app) {}
  std::string token() override { return app_.settings().tovix_token; }
  std::uint32_t keep_audio_days() override { return app_.settings().meeting.keep_audio_days; }
  std::uint32_t keep_records_days() override { return app_.settings().meeting.keep_records_days; }
  void set_tray(bool recording, std::optional<std::string> label) override {
    app_.set_tray(recording, std::move(label));
  }
  void open_bar() override { bar::open(); }
  void close_bar() override { bar::close(); }
  void open_window(std::optional<std::string> meeting_id) override { window::open(std::move(meeting_id)); }
  void run_in_background(std::function<void()> work, std::function<void()> then) override {
    ui::in_background(std::move(work), std::move(then));
  }

 private:
  const AppLink& app_;
};

// What the bar and the meetings window see: the controller and the application.
class WindowsHost : public ViewHost {
 public:
  WindowsHost(Meetings& meetings, const AppLink& app) : m_(meetings), app_(app) {}
  // Callers get a plain pointer into the controller, so they ask again each time instead of
  // keeping it.
  const recorder::Recorder* recorder() override { return m_.recorder() ? &*m_.recorder() : nullptr; }
  std::optional<Toast> toast() override { return m_.toast(); }
  void start() override { m_.start(); }
  void stop() override { m_.stop(); }
  void toggle_pause() override { m_.toggle_pause(); }
  void cancel() override { m_.cancel(); }
  std::uint64_t revision() override { return m_.revision(); }
  void raise_revision() override { m_.raise_revision(); }
  std::optional<std::string> last_error() override { return m_.last_error(); }
  void clear_last_error() override { m_.dismiss_error(); }
  std::optional<upload::Stage> upload_stage(const std::string& id) override { return m_.upload_stage(id); }
  void save_to_tovix(const store::Meeting& meeting) override { m_.save_to_tovix(meeting); }
  settings::Settings& settings() override { return app_.settings(); }
  void save_settings() override { app_.save_settings(); }
  void close_popup() override { app_.close_popup(); }
  std::optional<std::string> meeting_hotkey() override { return app_.meeting_hotkey(); }
  void open_settings() override { app_.open_settings(); }
  void open_meetings(std::optional<std::string> id) override { window::open(std::move(id)); }
  void reveal(const std::string& path) override { platform::reveal_in_file_manager(path); }

 private:
  Meetings& m_;
  const AppLink& app_;
};

// The order of the members matters, as they are destroyed from last to first: the timer stops
// before the controller it ticks goes, and the controller goes before the host and the AppLink it
// refers to.
struct Installed {
  AppLink app;
  std::unique_ptr<UiControllerHost> controller_host;
  std::unique_ptr<Meetings> meetings;
  std::unique_ptr<WindowsHost> windows_host;
  std::unique_ptr<QTimer> watcher;
};

constexpr std::chrono::milliseconds kWatchPeriod{200};

// The watcher ticks every period while the controller has work, and otherwise
// sleeps until the retention clean-up or a wake-up from the controller.
void sleep_until_work(QTimer& watcher, const Meetings& m) {
  // Rounded up so the timer does not fire just before the work is due: 250.4 ms becomes 251. The
  // next line keeps the wait at 200 ms or more.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m.until_next_tick());
  watcher.start(std::max(wait, kWatchPeriod));
}

// The one controller of the program: set by init, dropped by reset (at the
// latest when the application's loop has ended, so its upload threads are
// stopped and joined while everything they may reach still exists).
std::unique_ptr<Installed> g_installed;

std::unique_ptr<Installed>& slot() { return g_installed; }

}  // namespace

void init(AppLink app, Services services) {
  // A second init first takes down the earlier controller, so two never run at once.
  reset();
  auto i = std::make_unique<Installed>();
  // Moved in before the hosts are made, since both keep references to this very object. Moving the
  // unique_ptr at the end leaves its address unchanged.
  i->app = std::move(app);
  i->controller_host = std::make_unique<UiControllerHost>(i->app);
  i->meetings = std::make_unique<Meetings>(*i->controller_host, std::move(services));
  i->windows_host = std::make_unique<WindowsHost>(*i->meetings, i->app);
  install_host(i->windows_host.get());
  i->watcher = std::make_unique<QTimer>();
  i->watcher->setSingleShot(true);
  // The timer is single-shot: each tick does its work and then sets the length of the next wait.
  QObject::connect(i->watcher.get(), &QTimer::timeout, [m = i->meetings.get(), w = i->watcher.get()] {
    m->tick();
    sleep_until_work(*w, *m);
  });
  i->meetings->set_wake([w = i->watcher.get()] {
    // A wake-up only shortens a wait. With 5000 ms left the timer restarts at 200; with 120 left
    // it is not touched, so frequent wake-ups can't keep pushing the tick back.
    if (!w->isActive() || w->remainingTime() > kWatchPeriod.count()) w->start(kWatchPeriod);
  });
  i->watcher->start(kWatchPeriod);
  slot() = std::move(i);
}

void reset() {
  if (!slot()) return;
  // The windows let go of the host before it is destroyed in the next step.
  install_host(nullptr);
  slot().reset();
}

bool installed() { return slot() != nullptr; }

Meetings& meetings() {
  assert(slot());
  return *slot()->meetings;
}

void toggle() {
  if (installed()) meetings().toggle();
}

void finish_before_exit(std::chrono::milliseconds limit) {
  if (installed()) meetings().finish_before_exit(limit);
}

}  // namespace qv::meeting
