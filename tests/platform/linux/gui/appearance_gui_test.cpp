// Light or dark from GTK's settings when the portal has no say.
#include "platform/linux/gui/appearance.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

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
  qv::test::TempHome home;
  ::unsetenv("GTK_THEME");
  EXPECT_EQ(current(), Scheme::Light);
  qv::test::write_text(home.config() / "gtk-3.0" / "settings.ini",
                       "[Settings]\ngtk-application-prefer-dark-theme=1\n");
  EXPECT_EQ(current(), Scheme::Dark);
  auto* f = follow(*qApp);
  EXPECT_TRUE(is_dark());
  EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 100);
  delete f;
  EXPECT_EQ(follower(), nullptr);
}

}  // namespace
}  // namespace qv::platform::appearance
