/*
 * Keeps one process-wide record of the host, the open bar and the open meetings window, and opens
 * and closes the windows through it. The handles are QPointers, so a window destroyed elsewhere
 * reads as closed and the next open builds a new one. Nothing opens until install_host has given a
 * host. A drag of the bar is held in memory and reaches the settings only in bar::close.
 */
#include "meeting/gui/windows.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "core/gui/screen.h"
#include "meeting/gui/bar_view.h"
#include "meeting/gui/meetings_window.h"
#include "platform/linux/gui/desktop_hints.h"

namespace qv::meeting {
namespace {

struct Windows {
  ViewHost* host = nullptr;
  QPointer<bar::Bar> bar;
  std::optional<std::array<double, 2>> moved;
  QPointer<window::MeetingsWindow> meetings;
};

Windows& windows() {
  static Windows w;
  return w;
}

// NaN on either side counts as a change, so such a position is saved again; 400 against 400 is
// not.
bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }

}  // namespace

void install_host(ViewHost* host) {
  Windows& w = windows();
  if (w.host == host) return;
  // The open windows read the old host to the end: they go with it.
  if (w.bar) w.bar->retire();
  // Deleted at once rather than through the event loop, so neither window outlives the switch of
  // host.
  delete w.bar.data();
  delete w.meetings.data();
  w.moved.reset();
  w.host = host;
}

namespace bar {

// A 400 px bar in a 1920 px wide area starting at 0 lands at x = 760. In an area narrower than the
// bar the offset is 0, which keeps the left edge inside.
QPoint origin(QSize size, const QRect& area) {
  return {area.x() + std::max(0, area.width() - size.width()) / 2, area.y() + 27};
}

void open() {
  Windows& w = windows();
  if (w.bar || !w.host) return;
  const QSize size = w.host->recorder() ? kRecordingSize : kToastSize;
  auto* view = new Bar(*w.host, size);
  view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  view->setAttribute(Qt::WA_ShowWithoutActivating);
  view->setAttribute(Qt::WA_AlwaysShowToolTips);
  view->setWindowTitle(QStringLiteral("QuorVane"));
  view->on_moved = [](QPoint at) { windows().moved = std::array<double, 2>{double(at.x()), double(at.y())}; };
  view->move(origin(size, ui::pointer_screen_area()));
  platform::keep_off_taskbar(*view);
  view->show();
  w.bar = view;
}

void close() {
  Windows& w = windows();
  // The handle is cleared first, so open() can build a new bar while the old one is still in
  // sight.
  QPointer<Bar> bar = std::exchange(w.bar, nullptr);
  if (!bar) return;
  if (auto moved = std::exchange(w.moved, std::nullopt); moved && w.host) {
    auto& saved = w.host->settings().meeting.panel_pos;
    if (!saved || differs((*saved)[0], (*moved)[0]) || differs((*saved)[1], (*moved)[1])) {
      saved = *moved;
      w.host->save_settings();
    }
  }
  // It stays in sight, deaf to clicks, and goes 130 ms later.
  bar->retire();
  // The captured QPointer turns null if the bar is destroyed within the 130 ms, and the callback
  // then does nothing.
  QTimer::singleShot(std::chrono::milliseconds(130), [bar] {
    if (!bar) return;
    bar->hide();
    bar->deleteLater();
  });
}

QWidget* current() { return windows().bar; }

std::optional<std::array<double, 2>>& moved_position() { return windows().moved; }

}  // namespace bar

namespace window {

void open(std::optional<std::string> id) {
  Windows& w = windows();
  if (!w.host) return;
  w.host->close_popup();
  if (MeetingsWindow* open = w.meetings) {
    // Without an id the open window keeps its selection.
    if (id) open->select(*id);
    open->sync();
    open->raise();
    open->activateWindow();
    return;
  }
  auto* view = new MeetingsWindow(*w.host, std::move(id));
  view->setAttribute(Qt::WA_DeleteOnClose);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), view->size());
    frame.moveCenter(screen->availableGeometry().center());
    view->move(frame.topLeft());
  }
  view->show();
  view->raise();
  view->activateWindow();
  view->sync();
  w.meetings = view;
}

MeetingsWindow* current() { return windows().meetings; }

}  // namespace window

}  // namespace qv::meeting
