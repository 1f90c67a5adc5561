// The meetings window and its detail over a real store in a temporary home
// and a fake host: display states, selection and the two-step delete,
// reloading on a new revision without rebuilding rows, hundreds of meetings
// scrolled and selected, the start-error banner, and PNGs of each view in
// light and dark.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/gui/labels.h"
#include "meeting/gui/fake_host.h"
#include "meeting/gui/meetings_window.h"
#include "support/gui/layout_check.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::meeting::window {
namespace {

using store::Meeting;
using store::Moment;

Meeting meeting(std::string id, std::uint64_t started_at, std::string title) {
  Meeting m;
  m.id = std::move(id);
  m.title = std::move(title);
  m.started_at = started_at;
  m.duration_ms = 1'834'000;
  m.status = store::Status::Done;
  m.sources = "麦克风";
  return m;
}

// A store of three meetings: stored, failed and never stored, newest first.
struct WindowFixture : ::testing::Test {
  test::TempHome home;
  test::FakeHost host;
  test::FakeInput input;
  std::unique_ptr<MeetingsWindow> window;

  void SetUp() override {
    Meeting a = meeting("20250601-090000", 1'748'768'400, "产品周会");
    a.note_id = "n1";
    a.moments = {{65'000, "先确认排期"}, {300'000, ""}, {3'600'000, "预算下周再议"}};
    a.save();
    Meeting b = meeting("20250602-100000", 1'748'858'400, "客户访谈");
    b.upload_error = "网络不可用，稍后再试";
    b.save();
    Meeting c = meeting("20250603-110000", 1'748'948'400, "设计评审");
    c.save();
  }
  void TearDown() override {
    window.reset();
    if (host.rec) host.rec->send(recorder::Control::Stop);
    test::wait_until([&] { return !host.rec || host.rec->finished(); });
  }
  void open(std::optional<std::string> id = std::nullopt) {
    window = std::make_unique<MeetingsWindow>(host, std::move(id));
    window->show();
    window->sync();
  }
  template <class T>
  T* child(const QString& name) {
    return window->findChild<T*>(name);
  }
  QString text(const char* name) { return child<QLabel>(QString::fromUtf8(name))->text(); }
  // A title too long for one line wraps across the whole title block, the
  // width of the facts line, with its badge under it rather than beside it.
  void expect_title_uses_its_room() {
    auto* title = child<ui::WrapLabel>(QStringLiteral("title"));
    auto* badge = child<QWidget>(QStringLiteral("badge"));
    auto* facts = child<QWidget>(QStringLiteral("facts"));
    ASSERT_TRUE(title && badge && facts);
    const QRect t(title->mapTo(window.get(), QPoint()), title->size());
    const QRect b(badge->mapTo(window.get(), QPoint()), badge->size());
    if (title->height() <= QFontMetrics(title->font()).height() * 3 / 2) return;  // one line
    EXPECT_GE(t.width(), facts->width()) << "the title wraps in a narrow column";
    EXPECT_GT(b.top(), t.bottom()) << "the badge floats beside the wrapped title";
  }
  void click_row(int i) {
    auto* row = child<QWidget>(QStringLiteral("meeting-%1").arg(i));
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
  }
};

TEST_F(WindowFixture, ListsNewestFirstAndSelectsTheNewest) {
  open();
  ASSERT_EQ(window->meetings().size(), 3u);
  EXPECT_EQ(window->meetings()[0].title, "设计评审");
  EXPECT_EQ(window->selected(), "20250603-110000");
  EXPECT_EQ(child<QLabel>("title")->text(), QStringLiteral("设计评审"));
  EXPECT_EQ(child<QPushButton>("record")->text(), QStringLiteral("开始录制"));
  EXPECT_EQ(text("record-hint"), QStringLiteral("也可以按 Ctrl+Alt+R"));
  child<QPushButton>("record")->click();
  EXPECT_EQ(host.starts, 1);
}

TEST_F(WindowFixture, AnEmptyStoreShowsHowToStart) {
  std::filesystem::remove_all(home.app_dir() / "meetings");
  host.hotkey.reset();
  open();
  EXPECT_EQ(window->selected(), std::nullopt);
  EXPECT_TRUE(child<QWidget>("empty")->isVisible());
  EXPECT_EQ(text("empty-title"), QStringLiteral("还没有会议记录"));
  EXPECT_TRUE(text("empty-text").startsWith(QStringLiteral("按 未设置 开始。")));
  EXPECT_EQ(text("record-hint"), QStringLiteral("也可以按 未设置"));
}

TEST_F(WindowFixture, OpeningAndClosingWithAMeetingShownLeavesNoWidgetBehind) {
  auto close = [&] {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  open();  // the first opening builds what is built once per process
  close();
  const auto widgets = QApplication::allWidgets().size();
  for (int i = 0; i < 3; ++i) {
    open();
    ASSERT_TRUE(window->selected());
    close();
  }
  EXPECT_EQ(QApplication::allWidgets().size(), widgets);
}

TEST_F(WindowFixture, SelectionAndTheTwoStepDelete) {
  open();
  child<QToolButton>("delete")->click();
  EXPECT_TRUE(window->confirm_delete());
  EXPECT_EQ(child<QPushButton>("delete")->text(), QStringLiteral("删除"));

  window->select("20250603-110000");
  EXPECT_TRUE(window->confirm_delete()) << "selecting the same meeting keeps the confirmation armed";
  click_row(1);
  EXPECT_EQ(window->selected(), "20250602-100000");
  EXPECT_FALSE(window->confirm_delete()) << "another meeting disarms it";
  EXPECT_NE(child<QToolButton>("delete"), nullptr);

  child<QToolButton>("delete")->click();
  child<QPushButton>("delete")->click();
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "meetings" / "20250602-100000"));
  EXPECT_EQ(host.rev, 1u);
  EXPECT_EQ(window->meetings().size(), 2u);
  EXPECT_EQ(window->selected(), "20250603-110000") << "the newest is selected after the reload";
}

TEST_F(WindowFixture, DeletingAnUploadingMeetingIsRefused) {
  open();
  child<QToolButton>("delete")->click();
  host.uploads["20250603-110000"] = upload::Compressing{};
  child<QPushButton>("delete")->click();
  EXPECT_TRUE(std::filesystem::exists(home.app_dir() / "meetings" / "20250603-110000"));
  EXPECT_EQ(window->selected(), std::nullopt) << "nothing selected until the next reload";
  EXPECT_FALSE(window->confirm_delete());
}

TEST_F(WindowFixture, DetailActions) {
  open("20250602-100000");
  EXPECT_EQ(text("attention-text"), QStringLiteral("填写 Tovix Token 后即可存入"));
  child<QPushButton>("token")->click();
  EXPECT_EQ(host.settings_opened, 1);
  host.saved_settings.tovix_token = "tok";
  window->sync();
  EXPECT_EQ(text("attention-text"), QStringLiteral("网络不可用，稍后再试"));
  child<QPushButton>("save")->click();
  EXPECT_EQ(host.saved, std::vector<std::string>{"20250602-100000"});
  child<QToolButton>("folder")->click();
  EXPECT_EQ(host.revealed,
            std::vector<std::string>{(home.app_dir() / "meetings" / "20250602-100000").string()});
  EXPECT_EQ(child<QToolButton>("folder")->toolTip(), QStringLiteral("在文件夹中显示"));

  host.uploads["20250602-100000"] = upload::Uploading{0.5f};
  window->sync();
  EXPECT_EQ(child<QWidget>("badge")->findChild<QLabel*>()->text(), QStringLiteral("上传 50%"));
  EXPECT_EQ(child<QWidget>("delete"), nullptr) << "no delete while uploading";
  EXPECT_EQ(child<QWidget>("attention"), nullptr);
}

TEST_F(WindowFixture, RefreshKeepsRowsAndReloadsOnlyOnANewRevision) {
  open();
  auto* row = child<QWidget>(QStringLiteral("meeting-0"));
  Meeting late = meeting("20250604-120000", 1'749'038'400, "新会议");
  late.save();
  window->sync();
  EXPECT_EQ(window->meetings().size(), 3u) << "the store is read only on a new revision";
  EXPECT_EQ(child<QWidget>(QStringLiteral("meeting-0")), row) << "rows are updated in place";

  std::filesystem::remove_all(home.app_dir() / "meetings" / "20250603-110000");
  host.raise_revision();
  window->sync();
  EXPECT_EQ(window->meetings().size(), 3u);
  EXPECT_EQ(window->selected(), "20250604-120000") << "a removed selection falls back to the newest";
  EXPECT_EQ(child<QWidget>(QStringLiteral("meeting-0")), row);
}

TEST_F(WindowFixture, TheRunningRecording) {
  std::filesystem::remove_all(home.app_dir() / "meetings");
  test::start_recording(host, input, 61);
  host.raise_revision();
  host.rec->add({2000, "开场"});
  open();
  EXPECT_EQ(window->selected(), host.rec->id());
  EXPECT_EQ(child<QPushButton>("record")->text(), QStringLiteral("结束录制 · 01:01"));
  EXPECT_FALSE(child<QWidget>("record-hint")->isVisible());
  EXPECT_TRUE(text("facts").startsWith(QStringLiteral("录制中 01:01")));
  EXPECT_EQ(child<QWidget>("badge")->findChild<QLabel*>()->text(), QStringLiteral("录制中"));
  EXPECT_EQ(text("moment-count"), QStringLiteral("1 条想法"));
  EXPECT_EQ(child<QWidget>("delete"), nullptr);

  child<QPushButton>("record")->click();
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(child<QPushButton>("record")->text(), QStringLiteral("正在保存…"));
  EXPECT_EQ(test::layout_faults(*window), std::vector<std::string>{}) << "the busy record button";
  child<QPushButton>("record")->click();
  EXPECT_EQ(host.stops, 1) << "saving: the button does nothing";
}

TEST_F(WindowFixture, StartErrorBanner) {
  host.error = "麦克风不可用：没有输入设备";
  open();
  EXPECT_EQ(text("start-error-text"), QStringLiteral("无法开始录制：麦克风不可用：没有输入设备"));
  child<QToolButton>("dismiss-error")->click();
  EXPECT_EQ(host.error, std::nullopt);
  EXPECT_FALSE(child<QWidget>("start-error")->isVisible());
}

// Text typed by the user or sent by a server reads as the characters it is,
// wherever the window shows it; the window is up before the data arrive.
TEST_F(WindowFixture, OutsideTextIsShownAsPlainText) {
  const std::string html = test::kHtml;
  const QString literal = QString::fromStdString(html);
  open();
  Meeting m = meeting("20250604-090000", 1'749'000'000, html);
  m.moments = {{1000, html}};
  m.upload_error = html;
  m.save();
  host.saved_settings.tovix_token = "tok";
  host.error = html;
  host.raise_revision();
  window->select(m.id);
  QApplication::processEvents();
  for (const char* place : {"title", "moment-text", "attention-text", "start-error-text"}) {
    SCOPED_TRACE(place);
    auto* label = child<QLabel>(QString::fromUtf8(place));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains(literal)) << label->text().toStdString();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EXPECT_TRUE(test::shows_literally(*child<QWidget>("meeting-0"), literal)) << "the list row";
}

// Hundreds of meetings arrive in a window that is already up: the rows in view
// are shown (children of a shown window stay hidden unless shown), only about
// a screenful of rows exists, and wherever the list is scrolled to, the row
// under the pointer shows and selects its own meeting.
TEST_F(WindowFixture, ManyMeetingsArrivingInTheShownWindowScrollAndSelect) {
  open();
  constexpr int kMore = 300;
  for (int i = 0; i < kMore; ++i) {
    Meeting m = meeting(fmt::format("20240101-{:06}", i), 1'700'000'000 + i * 600, fmt::format("例会 {}", i));
    if (i % 3 == 0) m.note_id = "n";
    m.save();
  }
  host.raise_revision();
  ASSERT_TRUE(test::process_until([&] { return window->meetings().size() == 3 + kMore; }))
      << "the window's own refresh reads the new revision";
  QApplication::processEvents();  // the scroll bar shows on a queued call
  auto* list = child<QScrollArea>("meeting-list");
  auto rows = [&] {
    std::vector<QWidget*> out;
    for (QWidget* w : list->widget()->findChildren<QWidget*>(QRegularExpression("^meeting-\\d+$")))
      if (w->isVisible()) out.push_back(w);
    return out;
  };
  // The row under a point of the list's viewport, and the index its name gives.
  auto row_at = [&](QPoint at) -> std::pair<QWidget*, std::size_t> {
    for (QWidget* w = list->viewport()->childAt(at); w; w = w->parentWidget())
      if (w->objectName().startsWith(QStringLiteral("meeting-")))
        return {w, w->objectName().mid(8).toULong()};
    return {nullptr, 0};
  };
  ASSERT_FALSE(rows().empty());
  EXPECT_LT(rows().size(), 30u) << "rows exist for the meetings in view only";
  auto* bar = list->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());

  struct Step {
    const char* name;
    std::function<void()> scroll;
  };
  const Step steps[] = {
      {"a few wheel notches down",
       [&] {
         const QPoint at = list->viewport()->rect().center();
         QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), {}, QPoint(0, -360), Qt::NoButton, {},
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(list->viewport(), &wheel);
       }},
      {"the bottom", [&] { bar->setValue(bar->maximum()); }},
      {"the middle", [&] { bar->setValue(bar->maximum() / 2); }},
      {"back to the top", [&] { bar->setValue(0); }},
  };
  int last_value = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.scroll();
    QApplication::processEvents();
    EXPECT_NE(bar->value(), last_value) << "the list moved";
    last_value = bar->value();
    for (QWidget* row : rows()) {
      const std::size_t i = row->objectName().mid(8).toULong();
      ASSERT_LT(i, window->meetings().size());
      EXPECT_TRUE(test::shows_literally(*row, QString::fromStdString(window->meetings()[i].title)))
          << row->objectName().toStdString();
    }
    const QPoint middle = list->viewport()->rect().center();
    auto [row, i] = row_at(middle);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    EXPECT_EQ(window->selected(), window->meetings()[i].id);
    EXPECT_EQ(child<QLabel>("title")->text(), QString::fromStdString(window->meetings()[i].title));
    QApplication::processEvents();
    test::save_png(*window, fmt::format("window-many-meetings-{}", &step - steps));
  }
  EXPECT_LT(rows().size(), 30u);
  auto [top, top_index] = row_at(QPoint(10, 10));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top_index, 0u) << "the newest meeting heads the list again";
}

// The list's scroll bar is the thin one of the other windows, not the base
// style's bevelled bar, light and dark.
TEST_F(WindowFixture, TheListScrollsWithAThinBar) {
  for (int i = 0; i < 30; ++i)
    meeting("20250701-0900" + std::to_string(10 + i), 1'751'000'000 + i, "周会 " + std::to_string(i)).save();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    window = std::make_unique<MeetingsWindow>(host, std::nullopt);
    if (dark) window->setPalette(test::dark_palette());
    window->show();
    host.raise_revision();  // the rows arrive in the shown window
    window->sync();
    QApplication::processEvents();
    auto* bar = child<QScrollArea>("meeting-list")->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), 8);
    test::save_png(*window, std::string("window-long-list-") + (dark ? "dark" : "light"));
  }
}

// The window at its minimum size, light and dark, shown first and then fed
// what no one planned for: nothing past the right edge, nothing on top of
// anything else, nothing cut that fits.
TEST_F(WindowFixture, StressedContentsStayInside) {
  const std::string word = test::long_word();
  const std::string path = test::long_path();
  std::vector<Moment> forty;
  for (std::uint64_t i = 0; i < 40; ++i) forty.push_back({i * 61'000, i % 4 ? word : ""});
  struct Row {
    const char* name;
    std::function<void(Meeting&)> change;
  };
  const Row rows[] = {
      {"a-200-letter-title", [&](Meeting& m) { m.title = word; }},
      {"a-long-chinese-title",
       [&](Meeting& m) {
         m.title = "第三季度产品路线图评审与资源分配讨论会议（含海外团队、市场部和财务部）";
       }},
      {"a-300-character-path-as-sources", [&](Meeting& m) { m.sources = path; }},
      {"40-moments", [&](Meeting& m) { m.moments = forty; }},
      {"a-99999-character-note",
       [&](Meeting& m) {
         m.moments = {{1000, std::string(99'999, 'n')}};
       }},
      {"an-upload-error-with-a-path", [&](Meeting& m) { m.upload_error = "上传失败：" + path; }},
      {"a-start-error-with-a-path", [&](Meeting&) { host.error = "无法打开 " + path; }},
  };
  host.saved_settings.tovix_token = "tok";
  for (const bool dark : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (dark ? " dark" : " light"));
      window = std::make_unique<MeetingsWindow>(host, std::nullopt);
      if (dark) window->setPalette(test::dark_palette());
      window->resize(window->minimumSize());
      window->show();
      window->sync();
      Meeting m = meeting("20250605-090000", 1'749'100'000, "压力");
      row.change(m);
      m.save();
      host.raise_revision();
      window->select(m.id);
      QApplication::processEvents();
      EXPECT_EQ(window->size(), QSize(600, 400));
      EXPECT_EQ(test::layout_faults(*window), std::vector<std::string>{});
      expect_title_uses_its_room();
      test::save_png(*window, std::string("stress-window-") + row.name + (dark ? "-dark" : "-light"));
      host.error.reset();
      store::remove(m.id);
      host.raise_revision();
    }
  }
}

struct WindowPictures : WindowFixture {
  void shoot(const std::string& name, bool dark, const std::function<void()>& before = {}) {
    window = std::make_unique<MeetingsWindow>(host, std::nullopt);
    if (dark) window->setPalette(test::dark_palette());
    window->show();
    window->sync();
    if (before) before();
    QApplication::processEvents();
    SCOPED_TRACE(name + (dark ? " dark" : " light"));
    EXPECT_EQ(test::layout_faults(*window), std::vector<std::string>{});
    test::save_png(*window, "window-" + name + (dark ? "-dark" : "-light"));
  }
};

TEST_F(WindowPictures, EveryWindowView) {
  host.saved_settings.tovix_token = "tok";
  host.uploads["20250603-110000"] = upload::Uploading{0.37f};
  test::start_recording(host, input, 75);
  host.rec->add({5000, "开场：本周目标"});
  host.rec->add({40'000, ""});
  for (const bool dark : {false, true}) {
    shoot("list-recording", dark);
    shoot("detail-moments", dark, [&] { window->select("20250601-090000"); });
    shoot("delete-confirm", dark, [&] {
      window->select("20250602-100000");
      child<QToolButton>("delete")->click();
    });
  }
  host.rec->stopping = true;
  for (const bool dark : {false, true}) shoot("saving", dark);
  host.rec->send(recorder::Control::Stop);
  ASSERT_TRUE(test::wait_until([&] { return host.rec->finished(); }));
  host.rec.reset();
  host.error = "麦克风不可用：没有找到输入设备";
  host.saved_settings.tovix_token.clear();
  for (const bool dark : {false, true})
    shoot("start-error", dark, [&] { window->select("20250602-100000"); });
  std::filesystem::remove_all(home.app_dir() / "meetings");
  host.error.reset();
  host.raise_revision();
  for (const bool dark : {false, true}) shoot("empty", dark);
}

}  // namespace
}  // namespace qv::meeting::window
