// The screenshot road in the real program under the X display: its hotkey
// opens a mask over the display, a drag closes it and opens the screenshot
// card below the region with the Linux failure, a click or Escape only closes
// the mask.
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::app::gui {
namespace {

using namespace std::chrono_literals;

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

void xdotool(const QStringList& args) { run(QStringLiteral("xdotool"), args); }

// The program's visible windows (its Qt windows carry its class name).
std::vector<QRect> visible_windows() {
  std::vector<QRect> out;
  const QString ids = run("xdotool", {"search", "--onlyvisible", "--classname", "^quorvane$"}).trimmed();
  for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
    // "X=…", "Y=…", "WIDTH=…", "HEIGHT=…" lines.
    const QStringList lines = run("xdotool", {"getwindowgeometry", "--shell", id}).split('\n');
    auto value = [&](const char* key) {
      for (const QString& l : lines)
        if (l.startsWith(QLatin1String(key) + '=')) return l.section('=', 1).toInt();
      return -1;
    };
    out.emplace_back(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
  }
  return out;
}

class ScreenshotX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QV_UPDATE_DISABLE", "1");
    program_.setProcessEnvironment(env);
    program_.start(QString::fromStdString(qv::test::build_path("src/quorvane")), {});
    ASSERT_TRUE(program_.waitForStarted(10000));
    ASSERT_TRUE(wait_for([&] { return out_.contains("QuorVane 已启动"); }));
    const QStringList size = run("xdotool", {"getdisplaygeometry"}).trimmed().split(' ');
    screen_ = QRect(0, 0, size.value(0).toInt(), size.value(1).toInt());
  }

  void TearDown() override {
    xdotool({"key", "ctrl+alt+q"});
    if (!program_.waitForFinished(10000)) program_.kill();
  }

  // Reads the program's output while waiting for `done`, at most 15 s.
  bool wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      program_.waitForReadyRead(50);
      out_ += QString::fromUtf8(program_.readAllStandardOutput());
      err_ += QString::fromUtf8(program_.readAllStandardError());
    }
    return true;
  }

  bool mask_shown() {
    return wait_for([&] {
      const auto w = visible_windows();
      return w.size() == 1 && w[0] == screen_;
    });
  }

  QProcess program_;
  qv::test::TempHome home_;
  QString out_, err_;
  QRect screen_;
};

constexpr const char* kFailureLine = "[截图翻译] 失败：Linux 上的截图翻译还没有实现\n";

TEST_F(ScreenshotX11, ADragOpensTheScreenshotCardBelowTheRegion) {
  xdotool({"key", "ctrl+alt+s"});
  ASSERT_TRUE(mask_shown());
  xdotool({"mousemove", "400", "200", "mousedown", "1", "mousemove", "500", "300", "mousemove", "700", "380",
           "mouseup", "1"});
  ASSERT_TRUE(wait_for([&] { return err_.contains(kFailureLine); })) << err_.toStdString();
  std::vector<QRect> windows;
  ASSERT_TRUE(wait_for([&] {
    windows = visible_windows();
    return windows.size() == 1 && windows[0] != screen_;
  }));
  // The card window, 16 px larger than the card, is centred under the region.
  EXPECT_NEAR(windows[0].x() + windows[0].width() / 2.0, 550, 1);
  EXPECT_EQ(windows[0].top(), 380 + 8 - 16);

  xdotool({"key", "Escape"});
  ASSERT_TRUE(wait_for([&] { return visible_windows().empty(); }));
}

TEST_F(ScreenshotX11, EscapeOrAClickOnlyClosesTheMask) {
  const std::function<void()> endings[] = {
      [] {
        xdotool({"key", "Escape"});
      },
      [] {
        xdotool({"mousemove", "100", "100", "click", "1"});
      },
      [] {
        xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "105", "160", "mouseup", "1"});
      },
  };
  for (const auto& end : endings) {
    xdotool({"key", "ctrl+alt+s"});
    ASSERT_TRUE(mask_shown());
    end();
    ASSERT_TRUE(wait_for([&] { return visible_windows().empty(); }));
  }
  // The program is still alive and answered nothing else.
  xdotool({"key", "ctrl+alt+s"});
  ASSERT_TRUE(mask_shown());
  xdotool({"key", "Escape"});
  ASSERT_TRUE(wait_for([&] { return visible_windows().empty(); }));
  EXPECT_FALSE(err_.contains("截图翻译")) << err_.toStdString();
}

}  // namespace
}  // namespace qv::app::gui
