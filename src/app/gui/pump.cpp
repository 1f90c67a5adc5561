#include "app/gui/pump.h"

#include <algorithm>
#include <thread>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <fmt/format.h>

#include "app/gui/hotkeys.h"
#include "app/gui/popups.h"
#include "app/gui/screenshot.h"
#include "app/gui/settings_host.h"
#include "app/gui/tray.h"
#include "core/gui/background.h"
#include "core/text.h"
#include "meeting/gui/meeting_ui.h"
#include "platform/linux/selected_text.h"
#include "popup/popup.h"
#include "selection/gui/selection.h"
#include "update/update.h"
#include "update_prompt/update_prompt.h"

namespace qv::app::gui {

std::vector<Action> collect_actions(const State& s, const std::vector<platform::HotkeyEvent>& hotkey_events,
                                    const std::vector<std::string>& menu_ids) {
  std::vector<Action> actions;
  const std::uint32_t escape_id = platform::hotkey_id(s.escape);
  for (const auto& ev : hotkey_events) {
    if (!ev.pressed) continue;
    if (ev.id == escape_id) {
      actions.push_back(Action::Escape);
      continue;
    }
    if (s.hotkeys_suspended) continue;
    auto pair =
        std::ranges::find_if(s.hotkeys, [&](const auto& p) { return platform::hotkey_id(p.first) == ev.id; });
    if (pair != s.hotkeys.end()) actions.push_back(pair->second);
  }
  for (const auto& id : menu_ids) {
    auto pair = std::ranges::find(s.menu_actions, id, &std::pair<std::string, Action>::first);
    if (pair != s.menu_actions.end()) actions.push_back(pair->second);
  }
  return actions;
}

bool pump_step() {
  if (!QCoreApplication::instance() || !state_installed()) return false;
  State& s = state();
  std::vector<platform::HotkeyEvent> hotkey_events;
  if (s.manager) hotkey_events = s.manager->events().drain();
  const auto actions = collect_actions(s, hotkey_events, tray_menu_events().drain());
  for (Action action : actions) run_action(action);
  selection::pump();
  return true;
}

namespace {

// Runs pump steps only when something may be waiting: a hotkey or tray event
// wakes it, at most one step per period, and it sleeps again once the step
// found nothing left that needs the next tick.
class Pump : public QObject {
 public:
  Pump(QObject* parent, std::chrono::milliseconds period) : QObject(parent), period_(period), timer_(this) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
    last_step_ = Clock::now();
    timer_.start(period_);  // the first step, one period after start-up
  }

  void wake() {
    if (stopped_ || timer_.isActive()) return;
    const auto due = std::chrono::ceil<std::chrono::milliseconds>(last_step_ + period_ - Clock::now());
    timer_.start(std::max(due, std::chrono::milliseconds(0)));
  }

 private:
  using Clock = std::chrono::steady_clock;

  void step() {
    last_step_ = Clock::now();
    if (!pump_step()) {
      stopped_ = true;
      return;
    }
    if (selection::needs_ticks()) timer_.start(period_);
  }

  std::chrono::milliseconds period_;
  QTimer timer_;
  Clock::time_point last_step_;
  bool stopped_ = false;
};

// The pump started last; only touched on the UI thread.
QPointer<Pump>& current_pump() {
  static QPointer<Pump> pump;
  return pump;
}

// Called on the sending thread: the wake-up itself runs on the UI thread.
void wake_pump() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app,
        [] {
          if (Pump* pump = current_pump()) pump->wake();
        },
        Qt::QueuedConnection);
}

}  // namespace

void start_pump(QObject* app, std::chrono::milliseconds period) {
  current_pump() = new Pump(app, period);
  tray_menu_events().set_notify(wake_pump);
  if (state_installed() && state().manager) state().manager->events().set_notify(wake_pump);
}

std::string empty_selection_message(const HotkeyList& hotkeys) {
  return fmt::format("没有检测到选中的文字。先选中一段文字，再按 {}。",
                     hotkey_text(hotkeys, Action::TranslateSelection).value_or("未设置"));
}

void translate_selection(SelectionReader reader, std::chrono::milliseconds wait) {
  ui::in_background(
      [reader = std::move(reader), wait] {
        std::this_thread::sleep_for(wait);
        auto read = reader();
        return read ? std::move(*read) : std::string();
      },
      [](const std::string& text) {
        if (!state_installed()) return;
        const std::string trimmed(text::trim(text));
        // Linux knows neither the edit target nor the place of the selection.
        if (!trimmed.empty()) {
          show_and_translate(popup::kTitleSelection, trimmed, "", false, std::nullopt);
        } else {
          popup::Failure failure{empty_selection_message(state().hotkeys)};
          show_and_translate(popup::kTitleSelection, failure, "", false, std::nullopt);
        }
      });
}

namespace {

// Toggles the toolbar off (or on again) in the application the watcher saw
// last; nothing happens, not even a save, when it saw none.
void disable_in_current_app(State& s) {
  const auto app = selection::last_app();
  if (!app) return;
  s.settings.toolbar.toggle_app(app->id, app->name);
  (void)s.settings.save();  // a failure is on standard error already
  selection::hide();
  refresh_toolbar_menu();
}

}  // namespace

void run_action(Action action) {
  State& s = state();
  switch (action) {
    case Action::TranslateSelection: {
      platform::SelectedTextOptions options;
      // The chord may still be held when the read begins; from the tray it is not.
      auto pair = std::ranges::find(s.hotkeys, Action::TranslateSelection, &HotkeyList::value_type::second);
      if (pair != s.hotkeys.end()) options.chord = pair->first;
      translate_selection([options] { return platform::read_selected_text(options); });
      break;
    }
    case Action::Screenshot:
      open_screenshot_masks(display_bounds());
      break;
    case Action::Escape:
      if (!s.overlays.empty()) {
        close_overlays();
      } else {
        close_popup_and_cancel_explanation();
      }
      break;
    case Action::Quit:
      QCoreApplication::quit();
      break;
    case Action::OpenSettings:
      open_settings();
      break;
    case Action::ToggleToolbar:
      s.settings.toolbar.enabled = !s.settings.toolbar.enabled;
      (void)s.settings.save();  // a failure is on standard error already
      selection::sync_enabled();
      break;
    case Action::DisableInCurrentApp:
      disable_in_current_app(s);
      break;
    case Action::CheckUpdates:
      update_prompt::show(s.update_window);
      update::begin_check();
      break;
    case Action::ToggleMeeting:
      meeting::toggle();
      break;
    case Action::OpenMeetings:
      meeting::window::open(std::nullopt);
      break;
  }
}

}  // namespace qv::app::gui
