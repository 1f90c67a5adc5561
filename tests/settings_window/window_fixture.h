#pragma once
// A test State with a scriptable registrar, the application's settings host
// with the calls that leave the window recorded, and helpers that act on the
// window's controls the way a user does.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>

#include <string>
#include <vector>

#include "app/gui/gui_fixture.h"
#include "app/gui/settings_host.h"
#include "settings_window/settings_window.h"
#include "support/gui/process_until.h"

namespace qv::settings_window::test {

class RecordingHost : public app::gui::SettingsHost {
 public:
  std::optional<platform::AppInfo> last_app() override { return last; }
  void hide_toolbar() override { calls.push_back("hide"); }
  void sync_toolbar() override {
    calls.push_back("sync");
    SettingsHost::sync_toolbar();
  }
  void refresh_toolbar_menu() override {
    calls.push_back("relabel");
    SettingsHost::refresh_toolbar_menu();
  }
  void open_meetings() override { calls.push_back("meetings"); }
  void clean_up_meetings_now() override { calls.push_back("clean-up"); }
  void hand_over_token(const std::string& token) override { tokens.push_back(token); }

  std::optional<platform::AppInfo> last;
  std::vector<std::string> calls;
  std::vector<std::string> tokens;
};

class WindowTest : public app::gui::test::GuiState {
 protected:
  void TearDown() override {
    delete app::gui::state().settings_window.data();
    GuiState::TearDown();
  }

  SettingsWindow* open_window() {
    open(host, Periods{std::chrono::milliseconds(300), std::chrono::milliseconds(30)});
    return qobject_cast<SettingsWindow*>(app::gui::state().settings_window.data());
  }
  SettingsWindow* window() { return qobject_cast<SettingsWindow*>(app::gui::state().settings_window.data()); }

  template <typename T = QWidget>
  T* find(const QString& name) {
    T* w = window()->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  // Whether a control by that name exists and is not hidden (its page may be in the back).
  // New rows show after the events already queued, as on screen.
  bool shown(const QString& name) {
    QApplication::processEvents();
    for (QWidget* w : window()->findChildren<QWidget*>(name))
      if (shown_on_page(w)) return true;
    return false;
  }
  bool shown_text(const QString& s) {
    QApplication::processEvents();
    for (QLabel* l : window()->findChildren<QLabel*>())
      if (l->text() == s && shown_on_page(l)) return true;
    return false;
  }
  // Not hidden, nor inside something hidden, up to its page.
  static bool shown_on_page(QWidget* w) {
    for (; w && !qobject_cast<QScrollArea*>(w); w = w->parentWidget())
      if (w->isHidden()) return false;
    return w != nullptr;
  }
  QString text_of(const QString& name) { return find<QLabel>(name)->text(); }
  void click(const QString& name) { find<QAbstractButton>(name)->click(); }
  void choose(const QString& name, const QString& value) {
    auto* box = find<QComboBox>(name);
    const int index = box->findData(value);
    ASSERT_GE(index, 0) << value.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  // A left click that lands inside `w`.
  static void mouse_click(QWidget* w) {
    QApplication::processEvents();
    const QPointF at(w->width() / 4.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, {}, {});
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
  settings::Settings saved() const { return settings::Settings::load(); }
  // Runs the event loop until `done` or five seconds have passed.
  template <typename F>
  static bool wait_for(F done) {
    return qv::test::process_until(std::move(done), std::chrono::seconds(5));
  }

  RecordingHost host;
};

}  // namespace qv::settings_window::test
