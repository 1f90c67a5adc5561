#pragma once
// Colours and shared pieces of the update window and the About page's update
// area, in a light and a dark variant as the desktop prefers.

#include <chrono>
#include <optional>

#include <QColor>
#include <QIcon>
#include <QString>

#include "core/gui/style.h"
#include "update/step.h"
#include "update/update.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace qv::update_prompt::detail {

struct Theme {
  QColor background, foreground, muted, danger, accent, accent_text, border;
};

const Theme& current_theme();
using ui::css;

// Sets `sheet` unless the widget has it already: the views refresh every
// 300 ms, and each new sheet re-polishes the widget and all its children.
void set_style(QWidget& widget, const QString& sheet);
// Primary (filled) or outlined button style.
void style_button(QPushButton& button, bool primary, const Theme& t);
// The busy button's loading indicator (Lucide loader-circle) in `color`.
QIcon loader_icon(const QColor& color);
// The message line: danger colour when failed, muted otherwise.
void style_message(QLabel& label, update::Phase phase, const Theme& t, int px);
// "当前版本 {}", and "新版本 {}" shown only when a release is known.
void sync_versions(QLabel& current, QLabel& latest, const update::Snapshot& s);
// Shown while Downloading with a total: downloaded / total × 100, capped at 100.
void sync_progress(QProgressBar& bar, const update::Snapshot& s);
// The step button with the step's label and look; hidden when there is no step.
void sync_step(QPushButton& button, const update::Snapshot& s, const Theme& t);

// The step button: runs the step, quits on a started swap, records a failure.
void run_step_clicked();

// How often the views read a fresh snapshot.
inline constexpr std::chrono::milliseconds kRefreshPeriod{300};

}  // namespace qv::update_prompt::detail
