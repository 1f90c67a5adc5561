// The program on real screens, each in an X server of the test's own: two
// monitors side by side, a small laptop screen under a panel, and a scale
// factor of 2. Windows are found and measured with xdotool, in device pixels.
#include <QProcess>
#include <QRect>

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::app::gui {
namespace {

using namespace std::chrono_literals;

struct Monitor {
  QString name;
  QRect rect;
};

// An X server with the given root size, cut into monitors as RandR reports
// them, and a panel's work area when given.
class Desktop {
 public:
  Desktop(QSize root, const std::vector<Monitor>& monitors, std::optional<QRect> work_area = std::nullopt) {
    // Without -noreset the server would forget the monitors when xrandr leaves.
    server_.start("Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                           QStringLiteral("%1x%2x24").arg(root.width()).arg(root.height())});
    while (!server_.canReadLine() && server_.waitForReadyRead(10000)) {
    }
    display_ = ":" + QString::fromUtf8(server_.readLine()).trimmed();
    bool first = true;
    for (const Monitor& m : monitors) {
      const QRect& r = m.rect;
      // The first monitor takes over the server's one output.
      run("xrandr",
          {"--setmonitor", m.name,
           QStringLiteral("%1/300x%2/200+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
           first ? "screen" : "none"});
      first = false;
    }
    if (work_area) {
      const QRect& w = *work_area;
      run("xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                    QStringLiteral("%1, %2, %3, %4").arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height())});
    }
  }
  ~Desktop() {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(10000);
    }
    server_.kill();
    server_.waitForFinished(10000);
  }

  QString run(const QString& tool, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env());
    p.start(tool, args);
    EXPECT_TRUE(p.waitForFinished(20000)) << tool.toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
  }

  // Starts the program on this desktop and waits for its start-up line.
  void start(const QStringList& args = {}, double scale = 1) {
    QProcessEnvironment e = env();
    if (scale != 1) e.insert("QT_SCALE_FACTOR", QString::number(scale));
    program_.setProcessEnvironment(e);
    program_.start(QString::fromStdString(qv::test::build_path("src/quorvane")), args);
    ASSERT_TRUE(program_.waitForStarted(10000));
    QByteArray out;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!out.contains('\n') && program_.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < deadline) {
      program_.waitForReadyRead(200);
      out += program_.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains('\n')) << program_.readAllStandardError().toStdString();
  }

  // The rectangle of the first visible window named exactly `name`, once there is one.
  std::optional<QRect> window(const QString& name) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const QStringList ids = run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"})
                                  .split('\n', Qt::SkipEmptyParts);
      if (!ids.isEmpty()) {
        QRect r;
        for (const QString& line :
             run("xdotool", {"getwindowgeometry", "--shell", ids.front()}).split('\n')) {
          const QString value = line.section('=', 1);
          if (line.startsWith("X=")) r.moveLeft(value.toInt());
          if (line.startsWith("Y=")) r.moveTop(value.toInt());
          if (line.startsWith("WIDTH=")) r.setWidth(value.toInt());
          if (line.startsWith("HEIGHT=")) r.setHeight(value.toInt());
        }
        return r;
      }
      program_.waitForReadyRead(100);
    }
    ADD_FAILURE() << "no window " << name.toStdString() << "\n"
                  << program_.readAllStandardError().toStdString();
    return std::nullopt;
  }

 private:
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("DISPLAY", display_);
    return e;
  }

  QProcess server_, program_;
  QString display_;
};

std::string text(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

const std::vector<Monitor> kTwoMonitors = {{"Left", {0, 0, 1920, 1080}}, {"Right", {1920, 0, 1366, 768}}};

// A translation card opens on the screen under the pointer, at the upper left
// of that screen.
TEST(ScreensX11, TheCardOpensInsideTheScreenUnderThePointer) {
  struct Row {
    const char* name;
    double scale;
    QPoint pointer;
    QRect screen;  // device pixels
  };
  const Row rows[] = {
      {"pointer on the right monitor", 1, {2600, 400}, {1920, 0, 1366, 768}},
      {"pointer on the left monitor at scale 2", 2, {500, 500}, {0, 0, 1920, 1080}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qv::test::TempHome home;
    Desktop desktop({3286, 1080}, kTwoMonitors);
    desktop.start({}, row.scale);
    desktop.run("xdotool", {"mousemove", QString::number(row.pointer.x()), QString::number(row.pointer.y())});
    // Nothing is selected: the card opens with its failure.
    desktop.run("xdotool", {"key", "ctrl+alt+d"});
    const auto window = desktop.window(QStringLiteral("划词翻译"));
    ASSERT_TRUE(window);
    const int margin = int(16 * row.scale);
    const QRect card = window->adjusted(margin, margin, -margin, -margin);
    EXPECT_TRUE(row.screen.contains(card)) << text(card) << " outside " << text(row.screen);
    EXPECT_LE(card.left() - row.screen.left(), 6 * row.scale + 1) << "not at the upper left";
    EXPECT_LE(card.top() - row.screen.top(), 6 * row.scale + 1) << "not at the upper left";
  }
}

// The settings window and a title bar above it fit inside the screen's
// available area: at scale 2 on 1920×1080, and at 1024×600 under a 32 px panel.
TEST(ScreensX11, TheSettingsWindowFitsTheScreen) {
  constexpr int kTitleBar = 30;
  struct Row {
    const char* name;
    QSize root;
    std::optional<QRect> work_area;
    double scale;
    QRect area;  // device pixels
  };
  const Row rows[] = {
      {"1920×1080 at scale 2", {1920, 1080}, std::nullopt, 2, {0, 0, 1920, 1080}},
      {"1024×600 under a panel", {1024, 600}, QRect(0, 0, 1024, 568), 1, {0, 0, 1024, 568}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qv::test::TempHome home;
    Desktop desktop(row.root, {{"Only", QRect(QPoint(), row.root)}}, row.work_area);
    desktop.start({"--settings"}, row.scale);
    const auto window = desktop.window(QStringLiteral("QuorVane 设置"));
    ASSERT_TRUE(window);
    // A window manager puts the title bar where the window was asked to be
    // and the window below it.
    const QRect framed = window->adjusted(0, 0, 0, int(kTitleBar * row.scale));
    EXPECT_TRUE(row.area.contains(framed)) << text(framed) << " outside " << text(row.area);
  }
}

}  // namespace
}  // namespace qv::app::gui
