// Light or dark from GTK's settings when the portal has no say.
#include "platform/linux/gui/appearance.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/gui/process_until.h"
#include "support/gui/screenshot.h"
#include "support/temp_home.h"

namespace qv::platform::appearance {
namespace {

TEST(Appearance, GtkSettings) {
  using S = std::optional<Scheme>;
  struct Case {
    const char* name;
    const char* ini;
    const char* env;
    S expected;
  };
  // A GTK_THEME that is set outranks the file: "Adwaita" gives Light although the file prefers
  // dark, and "Adwaita:dark" gives Dark with an empty file. Within the file, a dark theme name or
  // the prefer-dark key is enough for Dark. With both inputs empty the answer is nullopt, not
  // Light, so a caller can tell silence from a choice.
  const Case cases[] = {
      {"nothing set", "", "", std::nullopt},
      {"prefer dark as 1", "[Settings]\ngtk-application-prefer-dark-theme=1\n", "", Scheme::Dark},
      {"prefer dark as true, spaced", "[Settings]\ngtk-application-prefer-dark-theme = true\n", "",
       Scheme::Dark},
      {"dark theme name", "[Settings]\ngtk-theme-name=Adwaita-dark\n", "", Scheme::Dark},
      {"light theme, prefer dark off",
       "[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=0\n", "", Scheme::Light},
      {"GTK_THEME wins over the file", "[Settings]\ngtk-application-prefer-dark-theme=1\n", "Adwaita",
       Scheme::Light},
      {"dark variant in GTK_THEME", "", "Adwaita:dark", Scheme::Dark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gtk_scheme(c.ini, c.env), c.expected);
  }
}

TEST(Appearance, FollowsTheGtkFileWithoutAPortal) {
  // GTK_THEME is cleared along with the move to a temporary home, because it would outrank the
  // settings file written below.
  qv::test::TempHome home;
  ::unsetenv("GTK_THEME");
  // Where gtk_scheme has nothing to go by and reports nullopt, current() settles on Light.
  EXPECT_EQ(current(), Scheme::Light);
  qv::test::write_text(home.config() / "gtk-3.0" / "settings.ini",
                       "[Settings]\ngtk-application-prefer-dark-theme=1\n");
  EXPECT_EQ(current(), Scheme::Dark);
  // The scheme in force at this moment is applied by follow() itself, so is_dark() and the palette
  // are checked without running the event loop.
  auto* f = follow(*qApp);
  EXPECT_TRUE(is_dark());
  EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
  // Deleting the follower has to clear the pointer that follower() hands out, or later callers
  // would get a dangling one.
  delete f;
  EXPECT_EQ(follower(), nullptr);
}

// A desktop that switches to dark only after start-up, writing GTK's settings
// into folders that did not exist when the follower began to watch.
TEST(Appearance, FollowsGtkSettingsWrittenAfterStartUp) {
  struct Case {
    const char* name;
    bool config_folder_exists;
  };
  const Case cases[] = {{"the GTK folder is created", true},
                        {"the configuration folder is created too", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::test::TempHome home;
    ::unsetenv("GTK_THEME");
    // This has to happen before follow(), since what exists at that moment decides what can be
    // watched. In the second row two levels are missing, the configuration folder and gtk-3.0
    // inside it, and the follower must notice both appearing.
    if (!c.config_folder_exists) std::filesystem::remove_all(home.config());
    auto* f = follow(*qApp);
    // Were the scheme dark already, the wait for dark below could pass without the follower having
    // noticed the file.
    ASSERT_FALSE(is_dark());
    // What a window without colours of its own shows, before and after.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("跟随系统的浅色或深色")));
    column->addWidget(new QLineEdit(QStringLiteral("GTK settings written after start-up")));
    window.show();
    const std::string picture = std::string("after-start-up-") + (c.config_folder_exists ? "gtk" : "config");
    int changes = 0;
    // The lambda refers to a local of this loop round; deleting f at the end of the round cuts the
    // connection before that local goes away.
    QObject::connect(f, &Follower::changed, [&] { ++changes; });

    const auto ini = home.config() / "gtk-3.0" / "settings.ini";
    qv::test::write_text(ini, "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    // The window takes the application's palette from a posted event.
    const auto window_dark = [&] { return window.palette().color(QPalette::Window).lightness() < 100; };
    EXPECT_TRUE(qv::test::process_until([&] { return is_dark() && window_dark(); }))
        << "dark once the file appears";
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
    qv::test::save_screenshot(window, "appearance", picture + "-dark");

    qv::test::write_text(ini, "[Settings]\ngtk-application-prefer-dark-theme=0\n");
    EXPECT_TRUE(qv::test::process_until([&] { return !is_dark() && !window_dark(); }))
        << "light again when it changes";
    qv::test::save_screenshot(window, "appearance", picture + "-light");
    // One change to dark and one back to light. An extra signal for a new folder, or for a second
    // notice about the same file, would push the count past 2.
    EXPECT_EQ(changes, 2);
    delete f;
  }
}

}  // namespace
}  // namespace qv::platform::appearance
