// The background executor hands a result back on the UI thread to a context
// that still exists, and drops it once the context is gone.
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "core/gui/background.h"

namespace qv {
namespace {

// Says when the context dies relative to the work. BeforeHandBack is the gap in which the worker
// has finished, but its result is still waiting to be delivered on this thread.
enum class Gone { Never, WhileWorking, BeforeHandBack };

struct Row {
  const char* name;
  bool gives_value;
  Gone gone;
};

TEST(InBackgroundTest, AppliesOnTheUiThreadOnlyWhileTheContextLives) {
  const Row rows[] = {
      {"a value for a living context", true, Gone::Never},
      {"no value for a living context", false, Gone::Never},
      {"a value for a context deleted while the work runs", true, Gone::WhileWorking},
      {"no value for a context deleted while the work runs", false, Gone::WhileWorking},
      {"a value for a context deleted after the work, before the hand-back", true, Gone::BeforeHandBack},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto context = std::make_unique<QObject>();
    std::promise<void> release;
    // The work copies this shared future and blocks on it, so a context reset before
    // release.set_value() is surely gone before the work can end. A plain future could not be
    // copied into the lambda.
    std::shared_future<void> released = release.get_future().share();
    std::optional<int> applied;
    QThread* applied_on = nullptr;
    if (row.gives_value) {
      ui::in_background(
          context.get(),
          [released] {
            released.wait();
            return 42;
          },
          [&](int value) {
            applied = value;
            applied_on = QThread::currentThread();
          });
    } else {
      ui::in_background(
          context.get(), [released] { released.wait(); },
          [&] {
            applied = 0;
            applied_on = QThread::currentThread();
          });
    }
    if (row.gone == Gone::WhileWorking) context.reset();
    release.set_value();
    // The order matters: once the pool is idle the result has been posted, yet no event loop runs
    // here, so nothing is delivered until sendPostedEvents(). Resetting the context between the
    // two calls therefore hits exactly the BeforeHandBack gap.
    QThreadPool::globalInstance()->waitForDone();
    if (row.gone == Gone::BeforeHandBack) context.reset();
    QCoreApplication::sendPostedEvents();

    if (row.gone != Gone::Never) {
      EXPECT_FALSE(applied.has_value());
      continue;
    }
    ASSERT_TRUE(applied.has_value());
    // The callback without a value writes 0, so an engaged optional proves that it ran.
    EXPECT_EQ(*applied, row.gives_value ? 42 : 0);
    EXPECT_EQ(applied_on, QCoreApplication::instance()->thread());
  }
}

}  // namespace
}  // namespace qv
