#pragma once
// The desktop's light or dark, set the way a user's desktop sets it (GTK's
// settings.ini in the temporary home) and followed by the program's own
// appearance follower. For windows that must follow a change made while
// they are open.

#include <QApplication>
#include <QStyle>

#include <cstdlib>

#include "platform/linux/gui/appearance.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::test {

class DesktopScheme {
 public:
  explicit DesktopScheme(const TempHome& home) : ini_(home.config() / "gtk-3.0" / "settings.ini") {
    ::unsetenv("GTK_THEME");
    write(false);
    follower_ = platform::appearance::follow(*qApp);
  }
  ~DesktopScheme() {
    delete follower_;
    QApplication::setPalette(QApplication::style()->standardPalette());
  }
  DesktopScheme(const DesktopScheme&) = delete;
  DesktopScheme& operator=(const DesktopScheme&) = delete;

  // Writes the preference and waits until the application has taken it.
  [[nodiscard]] bool set(bool dark) {
    write(dark);
    return process_until([&] { return platform::appearance::is_dark() == dark; });
  }

 private:
  void write(bool dark) {
    write_text(ini_,
               std::string("[Settings]\ngtk-application-prefer-dark-theme=") + (dark ? "1" : "0") + "\n");
  }

  std::filesystem::path ini_;
  platform::appearance::Follower* follower_ = nullptr;
};

// Whether the pixel at `at` of what `w` shows is dark.
inline bool dark_at(QWidget& w, QPoint at) { return w.grab().toImage().pixelColor(at).lightness() < 100; }

}  // namespace qv::test
