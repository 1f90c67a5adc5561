#pragma once
// What the GUI tests share to look at their windows: the palette they take as
// the dark appearance, and a PNG of a widget under the build folder.

#include <filesystem>
#include <string>

#include <QColor>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>
#include "support/paths.h"

namespace qv::test {

inline QPalette dark_palette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Button, QColor(0x2b, 0x2b, 0x2b));
  p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  return p;
}

// Saves `w` as <build>/screenshots/<folder>/<name>.png.
inline void save_screenshot(QWidget& w, const std::string& folder, const std::string& name) {
  const auto dir = std::filesystem::path(build_path("screenshots")) / folder;
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(w.grab().save(QString::fromStdString((dir / (name + ".png")).string())));
}

}  // namespace qv::test
