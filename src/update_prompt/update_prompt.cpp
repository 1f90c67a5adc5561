/*
 * Keeps one update window per handle and, after start-up, runs a check and watches its outcome on
 * a timer. The task never opens a window itself but leaves that to the caller's open_window. Its
 * timers are tied to the context, so they fall silent when it is destroyed.
 */
#include "update_prompt/update_prompt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <memory>

#include "update/update.h"
#include "update_prompt/detail/theme.h"

namespace qv::update_prompt {

void show(QPointer<QWidget>& handle) {
  if (handle) {
    handle->show();
    handle->raise();
    handle->activateWindow();
    return;
  }
  auto* window = new UpdatePrompt();
  // Closing deletes the window, which clears the QPointer, so the next show builds a new one.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("软件更新"));
  window->setMinimumSize(420, 320);
  window->resize(460, 420);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
  window->raise();
  window->activateWindow();
  handle = window;
}

void start(QObject* context, std::function<void()> open_window, StartPeriods periods) {
  QTimer::singleShot(periods.first_check, context, [context, open_window = std::move(open_window), periods] {
    update::begin_check();
    auto* poll = new QTimer(context);
    // The lambda's captures are const, so the count lives behind a pointer.
    auto polls = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, context, [poll, polls, open_window] {
      const update::Snapshot s = update::snapshot();
      ++*polls;
      if (s.phase == update::Phase::Checking) {
        // At the default 300 ms, 200 polls make one minute.
        if (*polls >= 200) poll->deleteLater();  // the check is still running: give up quietly
        return;
      }
      // Only an offered release or a refused signature opens the window by itself.
      if (s.phase == update::Phase::Available || (s.phase == update::Phase::Failed && s.signature_refused))
        open_window();
      poll->deleteLater();
      // The deletion waits for the event loop; stopping now rules out another timeout.
      poll->stop();
    });
    poll->start(periods.poll);
  });
}

}  // namespace qv::update_prompt
