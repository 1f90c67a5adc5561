#pragma once
// Card view tests: a card opened the way the bookkeeping opens it, both
// themes, and PNGs of what the card shows.

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QStyle>

#include <memory>

#include <gtest/gtest.h>

#include "popup/gui/card_view.h"
#include "popup/sizing.h"
#include "support/gui/process_until.h"
#include "support/paths.h"

namespace qv::popup::gui {

// Lets deferred calls and animation frames run until the card has settled.
inline void settle(CardView& view) {
  for (int i = 0; i < 200 && !(view.card().settled && i > 20); ++i) QApplication::processEvents();
}

// Animation frames without a pause.
inline constexpr CardTimings kNoPause{std::chrono::milliseconds(0)};

class CardViewTest : public ::testing::Test {
 protected:
  void SetUp() override { QApplication::setPalette(QApplication::style()->standardPalette()); }
  void TearDown() override { QApplication::setPalette(QApplication::style()->standardPalette()); }

  // Opens the card the way the bookkeeping does: sized from the estimate.
  std::unique_ptr<CardView> open(Popup card, CardHooks hooks = {}) {
    const Estimate e = opening_estimate(card);
    auto view = std::make_unique<CardView>(std::move(card), std::move(hooks), kNoPause);
    view->resize(static_cast<int>(e.width) + 32, static_cast<int>(e.height) + 32);
    view->show();
    settle(*view);
    return view;
  }

  static void save(CardView& view, const char* name) {
    const QString dir = QString::fromStdString(qv::test::build_path("test-artifacts/popup"));
    QDir().mkpath(dir);
    ASSERT_TRUE(view.grab().save(dir + QStringLiteral("/card-%1.png").arg(name)));
  }

  static void use_dark() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x1F1F21));
    dark.setColor(QPalette::WindowText, QColor(0xF5F5F7));
    dark.setColor(QPalette::Base, QColor(0x1F1F21));
    dark.setColor(QPalette::Text, QColor(0xF5F5F7));
    QApplication::setPalette(dark);
  }

  template <class T = QWidget>
  static T* find(CardView& view, const char* id) {
    return view.findChild<T*>(QString::fromUtf8(id));
  }
};

// A left click at (5, 5) of `w`, press and release.
inline void click(QWidget* w, QPointF at = QPointF(5, 5)) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

// A left click where a user would make it: at `at` inside `target`, sent to
// whatever widget of the window is on top there. A widget that is hidden or
// covered is not what gets the click, and the click fails the test.
inline void click_seen(QWidget* target, QPointF at) {
  ASSERT_NE(target, nullptr);
  QWidget* window = target->window();
  const QPoint in_window = target->mapTo(window, at.toPoint());
  QWidget* hit = window->childAt(in_window);
  ASSERT_TRUE(hit && (hit == target || target->isAncestorOf(hit)))
      << target->objectName().toStdString() << " is not on screen";
  click(hit, hit->mapFrom(window, in_window));
}
inline void click_seen(QWidget* target) {
  ASSERT_NE(target, nullptr);
  click_seen(target, QPointF(target->width() / 2.0, target->height() / 2.0));
}

}  // namespace qv::popup::gui
