#pragma once
// The background executor of the windows: a task on Qt's global thread pool
// whose result is handed back to the UI thread and belongs to a context object
// (a window, a card, the application). A result whose context is gone by then
// is dropped unseen; whoever applies a result still checks that it is current
// (run ids, the open card).

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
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
// work that gives none) on the UI thread while `context`, an object of the UI
// thread, still exists. `apply` may use the context freely.
template <class Work, class Apply>
void in_background(QObject* context, Work work, Apply apply) {
  // The context is looked at on the UI thread only: looked at on the pool, it
  // could go between the look and the call.
  QPointer<QObject> alive(context);
  QThreadPool::globalInstance()->start([alive, work = std::move(work), apply = std::move(apply)]() mutable {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      on_ui_thread([alive, apply = std::move(apply)]() mutable {
        if (alive) apply();
      });
    } else {
      on_ui_thread([alive, apply = std::move(apply), result = work()]() mutable {
        if (alive) apply(std::move(result));
      });
    }
  });
}

// The same, for a result that belongs to the application as a whole.
template <class Work, class Apply>
void in_background(Work work, Apply apply) {
  in_background(QCoreApplication::instance(), std::move(work), std::move(apply));
}

// Work whose end nobody waits for.
template <class Work>
void in_background(Work work) {
  QThreadPool::globalInstance()->start(std::move(work));
}

}  // namespace qv::ui
