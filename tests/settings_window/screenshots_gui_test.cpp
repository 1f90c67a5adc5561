// Pictures of every page in the light and the dark theme, saved under the
// build folder for a look by eye.
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>

#include "ai/config/store.h"
#include "settings_window/window_fixture.h"
#include "support/gui/layout_check.h"
#include "support/paths.h"

namespace qv::settings_window::test {
namespace {

// The light theme is Qt's default palette; the dark one sets window and input backgrounds to the
// same colour. QColor ignores the top byte of such a number, so the six-digit values are opaque.
void use_picture_palette(bool dark) {
  QPalette p;
  if (dark) {
    p.setColor(QPalette::Window, QColor(0x1F1F21));
    p.setColor(QPalette::WindowText, QColor(0xF5F5F7));
    p.setColor(QPalette::Base, QColor(0x1F1F21));
    p.setColor(QPalette::Text, QColor(0xF5F5F7));
  }
  QApplication::setPalette(p);
}

// Fixed names and a fixed sync time keep the pictures comparable from run to run. The two models
// differ in the last flag, so the page shows one that can call tools and one that cannot.
void add_models() {
  auto locked = ai::config::lock_state();
  locked->loaded = true;
  locked->store.synced_at = "2026-12-17 15:00";
  locked->store.providers = {{"p1", "OpenAI", "openai", "https://api.openai.example/v1", true, 0}};
  locked->store.models = {{"r1", "p1", "gpt-4o", "GPT-4o", true, 0, true},
                          {"r2", "p1", "gpt-4o-mini", "GPT-4o mini", true, 1, false}};
}

// Goes through all pages once per theme, checks the layout and saves two pictures of each: the
// window as it stands and the full content of the page. The hotkeys page gets one more while a row
// is capturing.
TEST_F(WindowTest, PicturesOfEveryPage) {
  ai::config::testing::reset();
  add_models();
  app::gui::state().settings.tovix_token = "token-for-pictures";
  app::gui::state().settings.toolbar.disabled_apps = {{"org.example.editor", "文本编辑器"}};
  host.last = platform::AppInfo{"org.example.term", "终端"};
  const QString dir = QString::fromStdString(qv::test::build_path("settings_window_png"));
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    use_picture_palette(dark);
    // The token is taken away before the window opens, so the probe below leaves a failure line to
    // photograph without asking a service.
    app::gui::state().settings.tovix_token.clear();
    SettingsWindow* w = open_window();
    w->probe("provider:p1:gpt-4o-mini");  // without a token: fails at once
    app::gui::state().settings.tovix_token = "token-for-pictures";
    // The input was created while the token was empty, so restoring the setting alone is not
    // enough; the field gets its text as well.
    w->token_input()->setText("token-for-pictures");
    const QStringList titles = w->page_titles();
    for (int i = 0; i < titles.size(); ++i) {
      SCOPED_TRACE(titles[i].toStdString());
      w->show_page(titles[i]);
      w->refresh();
      QApplication::processEvents();
      EXPECT_EQ(qv::test::layout_faults(*w), std::vector<std::string>{});
      // Pages are numbered from 1, so the first one in the dark theme becomes 1-dark.png and
      // 1-dark-full.png.
      const QString base = QStringLiteral("%1/%2-%3").arg(dir).arg(i + 1).arg(dark ? "dark" : "light");
      EXPECT_TRUE(w->grab().save(base + ".png"));
      auto* page = qobject_cast<QScrollArea*>(w->findChild<QStackedWidget*>()->currentWidget());
      ASSERT_NE(page, nullptr);
      // Grabs the widget inside the scroll area, which also covers what lies outside the visible
      // part.
      EXPECT_TRUE(page->widget()->grab().save(base + "-full.png"));
    }
    // The hotkeys page while a row waits and after a key without modifier.
    w->show_page("快捷键");
    w->start_capture(HotkeyAction::Translate);
    // Sent straight to the window as a KeyPress with the X11 code of K. The missing modifier
    // brings up the error while the row keeps waiting, so one picture shows both.
    QKeyEvent k(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, 45, 0, 0);
    QApplication::sendEvent(w, &k);
    QApplication::processEvents();
    EXPECT_EQ(qv::test::layout_faults(*w), std::vector<std::string>{});
    EXPECT_TRUE(w->grab().save(QStringLiteral("%1/5-%2-capturing.png").arg(dir, dark ? "dark" : "light")));
    delete w;
  }
  // Palette and model store outlast this test, and the plain fixture used here is not the one that
  // resets them in the layout tests.
  use_picture_palette(false);
  ai::config::testing::reset();
}

}  // namespace
}  // namespace qv::settings_window::test
