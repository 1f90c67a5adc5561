// The program itself on a desktop with a GTK editor, a clipboard owner and a
// clipboard manager: a chord held as long as people hold it still copies the
// selection, and what the clipboard held outlives the program's Quit.
#include <QProcess>

#include <chrono>

#include <gtest/gtest.h>

#include "support/closed_port.h"
#include "support/gui/editor.h"
#include "support/gui/process_until.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/x11_clipboard.h"

namespace qv::app::gui {
namespace {

using namespace std::chrono_literals;

using qv::test::process_until;

TEST(SelectionDesktopX11, AHeldChordCopiesAndQuitHandsTheClipboardToTheManager) {
  qv::test::TempHome home;
  // Translations fail at once on a refused proxy: the card's line tells
  // whether a selection was read, the translation itself is not the point.
  qv::test::ClosedPort proxy;
  qv::test::ScopedEnv https_proxy("HTTPS_PROXY", proxy.url());
  qv::test::ClipboardManager manager;
  const qv::test::ClipContents kept = {{"UTF8_STRING", "kept across quit"},
                                       {"text/html", "<i>kept</i> across quit"}};
  auto owner = std::make_unique<qv::test::ClipboardOwner>(kept);
  qv::test::Editor editor(qv::test::Editor::Kit::Gtk, QStringLiteral("hello from gtk"));
  ASSERT_TRUE(editor.ready());

  QProcess program;
  program.start(QString::fromStdString(qv::test::build_path("src/quorvane")), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  ASSERT_TRUE(process_until([&] { return program.canReadLine(); }, 20s));  // the start-up line

  QProcess chord;
  chord.start(QStringLiteral("xdotool"),
              QProcess::splitCommand(QStringLiteral("keydown ctrl+alt+d sleep 1 keyup ctrl+alt+d")));
  QString err;
  ASSERT_TRUE(process_until(
      [&] {
        err += QString::fromUtf8(program.readAllStandardError());
        return chord.state() == QProcess::NotRunning && err.contains(QStringLiteral("[划词翻译] 失败："));
      },
      20s))
      << err.toStdString();
  EXPECT_FALSE(err.contains(QStringLiteral("没有检测到选中的文字"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("[划词翻译] 失败：网络不可用"))) << err.toStdString();
  owner.reset();  // the program serves the clipboard it put back

  ASSERT_EQ(std::system("xdotool key ctrl+alt+q"), 0);
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(manager.saved(), kept);
}

}  // namespace
}  // namespace qv::app::gui
