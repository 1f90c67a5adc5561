// The hotkey page's key capture: while a row waits for a combination, every
// key press of the window lands here (Tab, mnemonics and shortcuts included)
// and the global hotkeys stay suspended.
#include <QApplication>
#include <QKeyEvent>

#include <fmt/format.h>

#include "settings/hotkey_text.h"
#include "settings_window/detail/key_names.h"
#include "settings_window/settings_window.h"

namespace qv::settings_window {
namespace {

// The key of a press: the physical key; a press without a known scan code
// (no X11 behind it) still counts as Escape when it is one.
std::string key_of(const QKeyEvent& key) {
  std::string name = detail::physical_key(key.nativeScanCode());
  if (name.empty() && key.key() == Qt::Key_Escape) return "Escape";
  if (name.empty()) return fmt::format("unknown-{}", key.nativeScanCode());
  return name;
}

}  // namespace

void SettingsWindow::start_capture(HotkeyAction action) {
  setFocus(Qt::OtherFocusReason);
  if (capture_ == action) return;
  if (!capture_) qApp->installEventFilter(this);
  capture_ = action;
  hotkey_error_.reset();
  host_.begin_hotkey_capture();
  refresh();
}

void SettingsWindow::end_capture() {
  if (capture_) qApp->removeEventFilter(this);
  capture_.reset();
}

void SettingsWindow::restore_hotkeys() {
  end_capture();
  if (auto err = host_.restore_default_hotkeys()) {
    hotkey_error_ = HotkeyError{*err, std::nullopt};
  } else {
    hotkey_error_.reset();
  }
  refresh();
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (!capture_ ||
      (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride))
    return QWidget::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return QWidget::eventFilter(watched, event);
  // Taking the override keeps shortcuts and mnemonics from firing; the press follows.
  event->accept();
  if (type == QEvent::KeyPress) capture_key(*static_cast<QKeyEvent*>(event));
  return true;
}

void SettingsWindow::capture_key(QKeyEvent& key) {
  if (key.isAutoRepeat() || detail::is_modifier_key(key.key())) return;
  const std::string name = key_of(key);
  if (name == "Escape") {
    end_capture();
    hotkey_error_.reset();
    host_.ensure_registered();
    refresh();
    return;
  }
  const Qt::KeyboardModifiers mods = key.modifiers();
  const bool control = mods & Qt::ControlModifier, alt = mods & Qt::AltModifier,
             shift = mods & Qt::ShiftModifier, super = mods & Qt::MetaModifier;
  if (!control && !alt && !shift && !super) {
    hotkey_error_ = HotkeyError{"需要至少一个修饰键（Ctrl / Alt / Shift / Win）", capture_};
    refresh();
    return;
  }
  std::string candidate;
  for (const auto& [held, word] : {std::pair{control, "control+"}, std::pair{alt, "alt+"},
                                   std::pair{shift, "shift+"}, std::pair{super, "super+"}})
    if (held) candidate += word;
  candidate += name;
  const auto hotkey = settings::parse_hotkey(candidate);
  if (!hotkey) {
    hotkey_error_ = HotkeyError{"这个按键不能设成快捷键", capture_};
    refresh();
    return;
  }
  const HotkeyAction action = *capture_;
  end_capture();
  if (auto err = host_.assign_hotkey(action, *hotkey)) {
    hotkey_error_ = HotkeyError{*err, action};
  } else {
    hotkey_error_.reset();
  }
  refresh();
}

}  // namespace qv::settings_window
