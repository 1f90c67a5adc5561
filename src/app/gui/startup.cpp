#include "app/gui/startup.h"

#include <cstdio>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <fmt/format.h>

#include "app/gui/exit_signals.h"
#include "app/gui/hotkeys.h"
#include "app/gui/popups.h"
#include "app/gui/pump.h"
#include "app/gui/selection_host.h"
#include "app/gui/settings_host.h"
#include "app/gui/single_instance.h"
#include "app/gui/tray.h"
#include "core/gui/background.h"
#include "core/log.h"
#include "explain/gui/explain.h"
#include "meeting/gui/meeting_ui.h"
#include "meeting/store.h"
#include "ocr/ocr.h"
#include "platform/linux/gui/appearance.h"
#include "platform/linux/selected_text.h"
#include "selection/gui/selection.h"
#include "update/update.h"
#include "update_prompt/update_prompt.h"

namespace qv::app::gui {
namespace {

void use_chinese(QApplication& app) {
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(translator);
}

// Loads the OCR models once in the background so the first screenshot is quick.
// Deferred until the start-up line is out: the OCR libraries are large, and
// loading them would compete with the start-up for the dynamic loader and the CPU.
void warm_up_ocr(QApplication& app) {
  QTimer::singleShot(0, &app, [] {
    ui::in_background([] {
      if (auto engine = ocr::engine(); !engine) log_line(error_chain(engine.error()));
    });
  });
}

// What meeting recording reads and asks of the application.
meeting::AppLink meeting_link() {
  return meeting::AppLink{
      [] -> settings::Settings& { return state().settings; },
      [] { (void)state().settings.save(); },
      [](bool recording, std::optional<std::string> label) { set_meeting_tray(recording, std::move(label)); },
      [] { close_popup_and_cancel_explanation(); },
      [] { return hotkey_text(state().hotkeys, Action::ToggleMeeting); },
      [] { open_settings(); },
  };
}

void start(QApplication& app, bool open_settings, std::unique_ptr<platform::HotkeyRegistrar> manager) {
  use_chinese(app);
  platform::appearance::follow(app);

  auto settings = settings::Settings::load();

  HotkeyList hotkeys = hotkey_list(settings.hotkeys);
  // The start-up line names only what works: a chord another program holds is not ours.
  HotkeyList registered;
  for (const auto& [hotkey, action] : hotkeys) {
    if (auto done = manager->register_hotkey(hotkey); done)
      registered.emplace_back(hotkey, action);
    else
      log_line(fmt::format("注册快捷键 {} 失败：{}", settings::hotkey_text(hotkey), done.error().message()));
  }

  auto s = make_state();
  if (auto tray = build_tray(hotkeys, settings.toolbar.enabled)) {
    s->tray = std::move(tray->tray);
    s->tray_menu = tray->items;
    s->menu_actions = std::move(tray->actions);
  } else {
    log_line(fmt::format("创建托盘图标失败：{}", error_chain(tray.error())));
  }

  const std::string message = startup_message(registered);

  s->manager = std::move(manager);
  s->hotkeys = std::move(hotkeys);
  s->settings = std::move(settings);
  s->escape = escape_hotkey();
  install_state(std::move(s));
  selection::init(selection_host(state()));

  // Under the instance lock: no other start can be at work in these folders.
  update::clean_up_leftovers();
  meeting::store::recover_interrupted();
  meeting::init(meeting_link());
  state().explainer->start();
  update_prompt::start(&app, [] { update_prompt::show(state().update_window); });
  warm_up_ocr(app);
  start_pump(&app);
  if (open_settings) gui::open_settings();

  std::fputs((message + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string startup_message(const HotkeyList& hotkeys) {
  auto key = [&](Action action) { return hotkey_text(hotkeys, action).value_or("未设置"); };
  return fmt::format("QuorVane 已启动：{} 划词翻译 · {} 截图 OCR 翻译 · {} 会议录制 · {} 退出（{}也有入口）",
                     key(Action::TranslateSelection), key(Action::Screenshot), key(Action::ToggleMeeting),
                     key(Action::Quit), "系统托盘");
}

int run(const char* program_name, bool open_settings) {
  // The registrar comes first: without an X display the UI library would abort
  // the process instead of letting start-up stop with its message.
  auto manager = platform::create_x11_hotkey_registrar();
  if (!manager) {
    log_line(fmt::format("failed to create hotkey manager: {}", error_chain(manager.error())));
    return 1;
  }
  // Both must outlive the application, which keeps references to them.
  int qt_argc = 1;
  char* qt_argv[] = {const_cast<char*>(program_name), nullptr};
  QApplication app(qt_argc, qt_argv);
  auto claimed = claim_instance(open_settings);
  if (const auto* running = std::get_if<AlreadyRunning>(&claimed)) {
    log_line(running->message);
    return 0;
  }
  std::get<std::unique_ptr<InstanceLock>>(claimed)->answer([] { gui::open_settings(); });
  // The tray application lives on when its last window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  // A logout's SIGTERM finishes a running recording within about 2 s; its
  // storing is left to the next start.
  const ExitSignals exit_signals([] { meeting::finish_before_exit(std::chrono::seconds(2)); });
  QTimer::singleShot(0, &app, [&] { start(app, open_settings, std::move(*manager)); });
  const int loop = app.exec();
  // The clipboard a selection read put back is ours to serve: a clipboard
  // manager keeps it once we are gone.
  platform::hand_clipboard_to_manager();
  // The update's threads write its record: they end before anything goes.
  update::shutdown();
  // The tray's widgets must go while the application still exists; the
  // watcher's host refers to the State, so it goes first.
  selection::reset();
  meeting::reset();
  install_state(nullptr);
  return loop;
}

}  // namespace qv::app::gui
