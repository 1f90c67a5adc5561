// The update window and the About page's update area in every phase, light
// and dark, saved as PNGs under the build folder; the window's opening rules
// and the start-up task.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/gui/desktop_scheme.h"
#include "support/gui/layout_check.h"
#include "support/gui/screenshot.h"
#include "update/install.h"
#include "update/update_fixture.h"
#include "update_prompt/update_prompt.h"

namespace qv::update_prompt {
namespace {
namespace fs = std::filesystem;
using update::Phase;
using update::Snapshot;

using test::dark_palette;

// Images of all tests go out under the same `update` argument, so the callers keep names apart
// with a prefix (window-, about-, stress-window-, stress-about-), the case name and the colour
// scheme.
void save(QWidget& w, const std::string& name) { test::save_screenshot(w, "update", name); }

// Answers null when no descendant has both this object name and type T. Most callers dereference
// the result at once, so they rely on the object names set in the widgets.
template <class T>
T* child(QWidget& w, const char* name) {
  return w.findChild<T*>(QString::fromUtf8(name));
}

bool shown(QWidget& w, const char* name) {
  // isVisibleTo asks whether the widget would be visible once `w` is, so this also works for an
  // area that was never shown. A name that is not found counts as hidden.
  auto* c = child<QWidget>(w, name);
  return c && c->isVisibleTo(&w);
}

// Whether the bottom row of `w`'s pixels runs through a line of text, as a
// box that ends in the middle of a line does.
bool cuts_text_at_bottom(QWidget& w) {
  const QImage image = w.grab().toImage();
  const int y = image.height() - 1;
  // The row's leftmost pixel stands for the background, so the check needs a box whose text does
  // not start at column 0. With a ground of 255, a pixel of 190 differs by 65 and counts as text,
  // while one of 200 differs by 55 and does not.
  const int ground = image.pixelColor(0, y).lightness();
  for (int x = 0; x < image.width(); ++x)
    if (std::abs(image.pixelColor(x, y).lightness() - ground) > 60) return true;
  return false;
}

// One state to display. `name` is both the key into the expected texts and part of the image name;
// `staged` decides whether put() hands over a prepared install with the snapshot.
struct PhaseCase {
  const char* name;
  Snapshot snapshot;
  bool staged = false;
};

// The snapshots build on each other: everything from 3-available on is a copy of `offer` or of one
// of its copies, so it keeps the version, link, size and notes. A case added here also needs an
// entry in `expected`, because the lookup with at() throws for an unknown name.
std::vector<PhaseCase> phases() {
  auto snap = [](Phase p, std::string message) {
    Snapshot s;
    s.phase = p;
    s.message = std::move(message);
    return s;
  };
  std::vector<PhaseCase> out;
  out.push_back({"0-idle", snap(Phase::Idle, "打开后会自动检查更新。")});
  out.push_back({"1-checking", snap(Phase::Checking, "正在检查更新…")});
  out.push_back({"2-up-to-date", snap(Phase::UpToDate, test::up_to_date_text())});
  const std::string newer = test::newer_version();
  Snapshot offer = snap(Phase::Available, "发现新版本 " + newer + "，当前是 " +
                                              std::string(update::kVersion) + "。下载完成后重启即可换上。");
  offer.latest = newer;
  offer.link = "https://updates.example/app/quorvane/linux/quorvane-" + newer + ".tar.gz";
  // 10 * 1024 * 1024 bytes. The 5'242'880 downloaded below are exactly half, which gives the 50
  // expected of the progress bar and the 5.0 MB / 10.0 MB in the message.
  offer.total = 10'485'760;
  // The notes have to be taller than the box at 460 by 420, since the window test demands a
  // working scroll bar.
  for (int i = 1; i <= 12; ++i)
    offer.notes += "· 第 " + std::to_string(i) + " 条更新说明：划词翻译更快，会议录音更稳定。\n";
  out.push_back({"3-available", offer});
  Snapshot down = offer;
  down.phase = Phase::Downloading;
  down.downloaded = 5'242'880;
  down.message = "正在下载 50%（5.0 MB / 10.0 MB）";
  out.push_back({"4-downloading", down});
  Snapshot ready = offer;
  ready.phase = Phase::Ready;
  ready.message = "新版本已经下载好了，重启后就会换上。";
  out.push_back({"5-ready", ready, true});
  Snapshot installing = ready;
  installing.phase = Phase::Installing;
  installing.message = "正在换上新版本，软件会重新打开。";
  out.push_back({"6-installing", installing, true});
  Snapshot failed = offer;
  failed.phase = Phase::Failed;
  failed.message = "下载内容和发布信息不一致，已拒绝安装";
  failed.error = failed.message;
  out.push_back({"7-failed", failed});
  // Same phase as the case before. The staged install is what turns the expected button from a new
  // download into a restart.
  Snapshot failed_staged = failed;
  failed_staged.message = "启动替换失败：No such file or directory (os error 2)";
  failed_staged.error = failed_staged.message;
  out.push_back({"7-failed-staged", failed_staged, true});
  return out;
}

// Adds an installed program folder and palette clean-up to the shared fixture. The base class is
// built first, so the temporary home and the reset update state are there when own_install() runs.
class UpdateWindow : public test::UpdateTest {
 protected:
  UpdateWindow() {
    // An installation that may replace itself, in the temporary home.
    install = own_install();
  }
  // The palette belongs to the whole application and outlives a test. Restoring it here also
  // covers a test that stops early at a failed ASSERT, so dark colours do not leak into the next
  // one.
  ~UpdateWindow() override { QApplication::setPalette(QApplication::style()->standardPalette()); }

  // Replaces the process-wide update state. A window built afterwards starts from it; for windows
  // already open the tests call sync(). The staged paths are made up, which is enough because no
  // test that stages them presses the step button.
  void put(const PhaseCase& c) {
    update::PreparedInstall staged{"/s/new", install, "/s", "quorvane", "dir"};
    update::testing::put(c.snapshot, std::nullopt, c.staged ? std::optional(staged) : std::nullopt);
  }

  fs::path install;
};

TEST_F(UpdateWindow, EveryPhaseLightAndDark) {
  struct Expect {
    const char* title;
    const char* go;  // empty: no step button
    const char* close;
  };
  const std::map<std::string, Expect> expected = {
      {"0-idle", {"软件更新", "检查更新", "关闭"}},
      {"1-checking", {"正在检查更新", "", "关闭"}},
      {"2-up-to-date", {"已经是最新版本", "检查更新", "关闭"}},
      {"3-available", {"发现新版本", "下载并安装", "稍后"}},
      {"4-downloading", {"正在下载更新", "取消下载", "稍后"}},
      {"5-ready", {"更新已经准备好", "重启并完成更新", "稍后"}},
      {"6-installing", {"正在换上新版本", "", "关闭"}},
      {"7-failed", {"更新没有完成", "重新下载", "关闭"}},
      {"7-failed-staged", {"更新没有完成", "重启并完成更新", "关闭"}},
  };
  for (const bool dark : {false, true}) {
    // The palette is set before the window is built, so each window starts out in the scheme under
    // test.
    QApplication::setPalette(dark ? dark_palette() : QApplication::style()->standardPalette());
    for (const auto& c : phases()) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      put(c);
      UpdatePrompt view;
      view.resize(460, 420);
      view.show();
      QApplication::processEvents();  // the notes box lays out its scroll bar
      const Expect& e = expected.at(c.name);
      EXPECT_EQ(child<QLabel>(view, "update-title")->text().toStdString(), e.title);
      EXPECT_EQ(child<QLabel>(view, "update-current")->text().toStdString(),
                "当前版本 " + std::string(update::kVersion));
      EXPECT_EQ(shown(view, "update-latest"), c.snapshot.latest.has_value());
      EXPECT_EQ(shown(view, "update-notes"), !c.snapshot.notes.empty());
      if (!c.snapshot.notes.empty()) {
        // Twelve lines do not fit: the box takes the window's free room and
        // scrolls, with no blank strip left under it.
        auto* box = child<QScrollArea>(view, "update-notes");
        // Finds the lowest bottom edge among the shown widgets above the buttons. If that is 370
        // and the close button starts at 395, the gap of 25 passes; a start at 401 would fail. The
        // positions compare only while these widgets share one parent.
        int above = 0;
        for (const char* name : {"update-title", "update-current", "update-latest", "update-notes",
                                 "update-message", "update-progress"})
          if (shown(view, name)) above = std::max(above, child<QWidget>(view, name)->geometry().bottom());
        EXPECT_LE(child<QWidget>(view, "update-close")->y() - above, 30) << "blank room under the notes";
        // A maximum above 0 means the text is taller than the viewport, so there is something to
        // scroll.
        EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
        EXPECT_TRUE(box->verticalScrollBar()->isVisible());
        EXPECT_FALSE(cuts_text_at_bottom(*box->viewport())) << "half a line at the box's bottom edge";
      }
      EXPECT_EQ(child<QLabel>(view, "update-message")->text().toStdString(), c.snapshot.message);
      EXPECT_EQ(shown(view, "update-busy"), c.snapshot.phase == Phase::Checking);
      EXPECT_EQ(shown(view, "update-go"), *e.go != '\0');
      if (*e.go) {
        EXPECT_EQ(child<QPushButton>(view, "update-go")->text().toStdString(), e.go);
      }
      EXPECT_EQ(child<QPushButton>(view, "update-close")->text().toStdString(), e.close);
      EXPECT_EQ(shown(view, "update-progress"), c.snapshot.phase == Phase::Downloading);
      if (c.snapshot.phase == Phase::Downloading) {
        EXPECT_EQ(child<QProgressBar>(view, "update-progress")->value(), 50);
      }
      // The failure colour differs by scheme and is looked for in the label's style sheet. The
      // comparison below works both ways: a failure must have it, and the other phases must not.
      const bool danger =
          child<QLabel>(view, "update-message")->styleSheet().contains(dark ? "255, 105, 97" : "215, 0, 21");
      EXPECT_EQ(danger, c.snapshot.phase == Phase::Failed);
      save(view, std::string("window-") + c.name + (dark ? "-dark" : "-light"));
    }
  }
}

TEST_F(UpdateWindow, AboutAreaEveryPhase) {
  for (const bool dark : {false, true}) {
    QApplication::setPalette(dark ? dark_palette() : QApplication::style()->standardPalette());
    for (const auto& c : phases()) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      put(c);
      QWidget page;
      page.setAutoFillBackground(true);
      auto* layout = new QVBoxLayout(&page);
      layout->setContentsMargins(24, 24, 24, 24);
      auto* area = new AboutUpdateArea(&page);
      layout->addWidget(area);
      // With the width fixed, adjustSize() can only choose the height, so the image is as tall as
      // the phase's content needs.
      page.setFixedWidth(568);
      page.show();
      page.adjustSize();
      // While a check or an installation runs there is no step to offer, but the download page
      // button stays in every phase.
      const bool no_step = c.snapshot.phase == Phase::Checking || c.snapshot.phase == Phase::Installing;
      EXPECT_EQ(shown(*area, "about-update"), !no_step);
      EXPECT_TRUE(shown(*area, "about-download-page"));
      EXPECT_EQ(child<QPushButton>(*area, "about-download-page")->text().toStdString(), "打开下载页");
      EXPECT_EQ(shown(*area, "about-progress"), c.snapshot.phase == Phase::Downloading);
      EXPECT_EQ(shown(*area, "about-notes"), !c.snapshot.notes.empty());
      save(page, std::string("about-") + c.name + (dark ? "-dark" : "-light"));
    }
  }
}

// The About page's area inside a scrolling page of the settings window's narrowest width.
struct AboutPage {
  // The scroll area owns `body`, and `body` owns the update area, so `area` is a plain pointer
  // that is valid as long as `page` lives.
  QScrollArea page;
  AboutUpdateArea* area;
  AboutPage() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    area = new AboutUpdateArea(body);
    layout->addWidget(area);
    layout->addStretch(1);
    // The body follows the viewport's width, and with the horizontal bar off, anything wider could
    // not be reached by scrolling. That makes too wide a text a real layout fault here.
    page.setWidgetResizable(true);
    page.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page.setWidget(body);
    page.resize(480, 440);
    page.show();
  }
};

// Signed notes, versions and failure texts read as the characters they are;
// the windows are up before the snapshot arrives.
TEST_F(UpdateWindow, OutsideTextIsShownAsPlainText) {
  const std::string html = test::kHtml;
  UpdatePrompt view;
  view.show();
  AboutPage about;
  Snapshot s;
  s.phase = Phase::Failed;
  s.latest = html;
  s.notes = html;
  s.message = html;
  s.error = html;
  put({"html", s});
  view.sync();
  about.area->sync();
  for (const char* name : {"update-latest", "update-notes-text", "update-message"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(child<QLabel>(view, name)->textFormat(), Qt::PlainText);
    // Checks for containment, so a label may put its own words around the text, but the markup has
    // to survive in it character for character.
    EXPECT_TRUE(child<QLabel>(view, name)->text().contains(QString::fromStdString(html)));
  }
  for (const char* name : {"about-latest", "about-notes", "about-message"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(child<QLabel>(*about.area, name)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(child<QLabel>(*about.area, name)->text().contains(QString::fromStdString(html)));
  }
  EXPECT_TRUE(test::shows_literally(view, QString::fromStdString(html)));
}

TEST_F(UpdateWindow, AboutAreaUsesTheWindowsSmallText) {
  AboutPage about;
  QApplication::processEvents();
  for (const char* name : {"about-current", "about-message"}) {
    SCOPED_TRACE(name);
    // pixelSize() answers -1 for a font sized in points, so this also requires the size to be set
    // in pixels.
    EXPECT_EQ(child<QLabel>(*about.area, name)->font().pixelSize(), 13);
  }
}

// The window at its minimum size and the About area, light and dark, fed a
// 200-letter version, notes with a 300-character address and a failure
// naming a long path: nothing past the right edge, nothing cut that fits.
TEST_F(UpdateWindow, StressedTextsStayInside) {
  const std::string word = test::long_word();
  const std::string path = test::long_path();
  Snapshot offer;
  offer.phase = Phase::Available;
  offer.latest = word;
  offer.message = "发现新版本 " + word;
  offer.link = "https://updates.example" + path;
  offer.total = 1000;
  offer.notes = "· 说明见 https://updates.example" + path + "\n· " + word;
  Snapshot failed = offer;
  failed.phase = Phase::Failed;
  failed.message = "启动替换失败：" + path;
  failed.error = failed.message;
  const PhaseCase cases[] = {{"available", offer}, {"failed", failed}};
  for (const bool dark : {false, true}) {
    QApplication::setPalette(dark ? dark_palette() : QApplication::style()->standardPalette());
    for (const PhaseCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      // Both windows open on an idle state and get the long texts only through sync(), so the
      // layout has to cope inside a window that already has its size.
      put({"idle", Snapshot{}});
      UpdatePrompt view;
      view.resize(420, 320);
      view.show();
      AboutPage about;
      put(c);
      view.sync();
      about.area->sync();
      QApplication::processEvents();
      // Comparing with an empty list, instead of testing for emptiness, prints the faults found
      // when the check fails.
      EXPECT_EQ(test::layout_faults(view), std::vector<std::string>{});
      EXPECT_FALSE(cuts_text_at_bottom(*child<QScrollArea>(view, "update-notes")->viewport()))
          << "half a line at the bottom of the squeezed notes box";
      EXPECT_EQ(test::layout_faults(about.page), std::vector<std::string>{});
      save(view, std::string("stress-window-") + c.name + (dark ? "-dark" : "-light"));
      save(about.page, std::string("stress-about-") + c.name + (dark ? "-dark" : "-light"));
    }
  }
}

// The desktop turns dark while the window is open, and light again: the
// window follows both ways.
TEST_F(UpdateWindow, FollowsTheDesktopWhileOpen) {
  test::DesktopScheme desktop(home);
  put({"idle", Snapshot{}});
  UpdatePrompt view;
  view.resize(420, 320);
  view.show();
  // Four pixels in from the bottom left corner, (4, 316) at this height, to sample the window's
  // background.
  const QPoint corner(4, view.height() - 4);
  // The window must start light, or the first turn to dark would prove nothing.
  ASSERT_FALSE(test::dark_at(view, corner));
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "to dark" : "to light");
    ASSERT_TRUE(desktop.set(dark));
    // The change reaches the window through the event loop, so events are processed until the
    // corner matches or two seconds are over.
    EXPECT_TRUE(
        test::process_until([&] { return test::dark_at(view, corner) == dark; }, std::chrono::seconds(2)));
  }
}

TEST_F(UpdateWindow, ButtonsRunTheirStep) {
  UpdatePrompt view;
  view.show();
  ASSERT_EQ(child<QPushButton>(view, "update-go")->text().toStdString(), "检查更新");
  child<QPushButton>(view, "update-go")->click();  // a check starts and shows at once
  EXPECT_EQ(child<QLabel>(view, "update-title")->text().toStdString(), "正在检查更新");
  EXPECT_TRUE(shown(view, "update-busy"));
  EXPECT_FALSE(child<QPushButton>(view, "update-busy")->isEnabled());
  // The check ends outside the click. Waiting for it keeps its result from landing after the
  // reset() below.
  ASSERT_TRUE(test::wait_until([] { return update::snapshot().phase != Phase::Checking; }));

  AboutUpdateArea area;
  update::testing::reset();
  // The area was built before the reset, so it has to read the state again to offer a check.
  area.sync();
  ASSERT_EQ(child<QPushButton>(area, "about-update")->text().toStdString(), "检查更新");
  child<QPushButton>(area, "about-update")->click();  // the checking message, and no step while it runs
  EXPECT_EQ(child<QLabel>(area, "about-message")->text().toStdString(), "正在检查更新…");
  EXPECT_FALSE(shown(area, "about-update"));
  EXPECT_TRUE(shown(area, "about-download-page"));
  ASSERT_TRUE(test::wait_until([] { return update::snapshot().phase != Phase::Checking; }));

  Snapshot s;
  s.phase = Phase::Ready;  // nothing staged behind it: the apply step fails and says so
  update::testing::put(s, std::nullopt, std::nullopt);
  area.sync();
  child<QPushButton>(area, "about-update")->click();
  // Read straight after the click with no wait: the refusal has to happen within the click itself.
  EXPECT_EQ(update::snapshot().phase, Phase::Failed);
  EXPECT_EQ(child<QLabel>(area, "about-message")->text().toStdString(), "更新还没准备好");
  EXPECT_EQ(child<QPushButton>(area, "about-update")->text().toStdString(), "重试");
}

// The QPointer turns null when its window is destroyed. The test uses that to show that a second
// show() keeps the open window, and that one after closing makes a new one.
TEST_F(UpdateWindow, OneWindowClosedByEscape) {
  QPointer<QWidget> handle;
  show(handle);
  ASSERT_TRUE(handle);
  QWidget* first = handle;
  EXPECT_EQ(first->windowTitle().toStdString(), "软件更新");
  EXPECT_EQ(first->size(), QSize(460, 420));
  EXPECT_EQ(first->minimumSize(), QSize(420, 320));
  show(handle);
  EXPECT_EQ(handle, first);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(first, &escape);
  // Deferred deletions are not run by a plain processEvents(), so they are delivered explicitly
  // before the pointer is checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(handle);
  show(handle);
  ASSERT_TRUE(handle);
  handle->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(UpdateWindow, StartUpTaskOpensOnlyForAnOffer) {
  test::Release r;
  r.package = "p";
  const auto offer = test::signed_manifest(signer, r);
  // Edited after signing, so the signature no longer covers the notes. The window is still
  // expected to open for this one.
  auto bad = offer;
  bad["notes"] = "edited";
  r.version = update::kVersion;
  const auto same = test::signed_manifest(signer, r);
  struct Row {
    const char* name;
    // Kept as text, because the malformed row is not valid JSON.
    std::string manifest;
    bool opens;
    std::string key = "";  // empty: the signer's
  };
  const Row rows[] = {{"offered release", offer.dump(), true},
                      {"signature refused", bad.dump(), true},
                      {"built-in key unusable", offer.dump(), false, std::string(44, 'A')},
                      {"up to date", same.dump(), false},
                      {"malformed", "{", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts afresh. The key is set every time so that the unusable one does not carry
    // over, and the program path is set after the reset.
    update::testing::reset();
    Endpoints e = endpoints();
    e.update_public_key = row.key.empty() ? signer.public_key() : row.key;
    set_endpoints(e);
    update::testing::set_program_path(install / "quorvane");
    test::publish(fake, row.manifest, r);
    // Parent of the task's timers. It dies at the end of the row and takes any that are left with
    // it.
    QObject context;
    int opened = 0;
    start(
        &context, [&] { ++opened; },
        StartPeriods{std::chrono::milliseconds(0), std::chrono::milliseconds(5)});
    // The row is settled once no timer is left and the phase is neither Idle nor Checking. Events
    // are processed in each round because the timers need them to fire.
    ASSERT_TRUE(test::wait_until([&] {
      QApplication::processEvents();
      return context.findChildren<QTimer*>().isEmpty() && update::snapshot().phase != Phase::Idle &&
             update::snapshot().phase != Phase::Checking;
    }));
    // One more pass lets a call that is still queued arrive. Counting, instead of keeping a flag,
    // also catches a window opened twice.
    QApplication::processEvents();
    EXPECT_EQ(opened, row.opens ? 1 : 0);
  }
}

}  // namespace
}  // namespace qv::update_prompt
