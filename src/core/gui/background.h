#pragma once
// The background executor of the windows: a task on Qt's global thread pool
// whose result is handed back to the UI thread with a queued call. Nothing is
// handed back once the application has gone away; whoever applies a result
// still checks that what it belongs to is current (QPointer, run ids).

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <type_traits>
#include <utility>

namespace qv::ui {

// Runs `fn` later on the UI thread, if the application still exists; callable
// from any thread.
template <class Fn>
void on_ui_thread(Fn fn) {
  if (auto* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Runs `work` on the pool, then `apply` with its result (or without one, for
// work that gives none) on the UI thread.
template <class Work, class Apply>
void in_background(Work work, Apply apply) {
  QPointer<QCoreApplication> app(QCoreApplication::instance());
  QThreadPool::globalInstance()->start([app, work = std::move(work), apply = std::move(apply)]() mutable {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      if (app) QMetaObject::invokeMethod(app.data(), std::move(apply), Qt::QueuedConnection);
    } else {
      auto result = work();
      if (!app) return;
      QMetaObject::invokeMethod(
          app.data(),
          [apply = std::move(apply), result = std::move(result)]() mutable { apply(std::move(result)); },
          Qt::QueuedConnection);
    }
  });
}

}  // namespace qv::ui
