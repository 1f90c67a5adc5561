// The meetings window and its detail over a real store in a temporary home
// and a fake host: display states, selection and the two-step delete,
// reloading on a new revision without rebuilding rows, hundreds of meetings
// scrolled and selected, the start-error banner, and PNGs of each view in
// light and dark.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/gui/labels.h"
#include "meeting/gui/bar_view.h"
#include "meeting/gui/fake_host.h"
#include "meeting/gui/meetings_window.h"
#include "support/gui/desktop_scheme.h"
#include "support/gui/layout_check.h"
#include "support/gui/process_until.h"
#include "support/temp_home.h"

namespace qv::meeting::window {
namespace {

using store::Meeting;
using store::Moment;
using namespace std::chrono_literals;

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
  // Opens the window and waits for its first read of the store.
  void open(std::optional<std::string> id = std::nullopt) {
    window = std::make_unique<MeetingsWindow>(host, std::move(id));
    window->show();
    window->sync();
    settle();
  }
  // Renders, and waits until the read that asked for has come.
  void settle() {
    window->sync();
    ASSERT_TRUE(test::process_until([&] { return !window->reading(); }));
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
  // `n` meetings older than the fixture's three, one a day; written plainly,
  // without the store's sync to disk, which thousands of would take long.
  void save_older(int n) {
    for (int i = 0; i < n; ++i) {
      const Meeting m =
          meeting(fmt::format("20240101-{:06}", i), 1'700'000'000 + i * 86'400, fmt::format("例会 {}", i));
      test::write_text(home.app_dir() / "meetings" / m.id / "meeting.json", store::serialize(m));
    }
  }
  // Opens the window and waits until it lists `count` meetings.
  void open_with(std::size_t count) {
    open();
    ASSERT_TRUE(test::process_until([&] { return window->meetings().size() == count; }));
  }
  bool listed(const std::string& id) {
    return std::ranges::any_of(window->meetings(), [&](const Meeting& m) { return m.id == id; });
  }
  std::optional<std::size_t> index_of(const std::optional<std::string>& id) {
    for (std::size_t i = 0; id && i < window->meetings().size(); ++i)
      if (window->meetings()[i].id == *id) return i;
    return std::nullopt;
  }
  QAbstractItemView* list_view() { return qobject_cast<QAbstractItemView*>(child<QWidget>("meeting-list")); }
  // Whether the row of meeting `id` is wholly in the list's view.
  bool in_view(const std::string& id) {
    QAbstractItemView* view = list_view();
    const auto i = index_of(id);
    if (!view || !i) return false;
    const QRect row = view->visualRect(view->model()->index(int(*i), 0));
    return view->viewport()->rect().contains(row);
  }
  // The meeting whose row is at the top of the list's view.
  std::string top_row() {
    QAbstractItemView* view = list_view();
    const QModelIndex at = view ? view->indexAt(QPoint(20, 6)) : QModelIndex();
    return at.isValid() ? window->meetings()[std::size_t(at.row())].id : std::string();
  }
  // What a screen reader reads for each row of the list, and which rows it hears selected.
  std::vector<std::pair<QString, bool>> read_rows() {
    std::vector<std::pair<QString, bool>> out;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* a, int depth) {
      if (!a || depth > 3) return;
      if (a->role() == QAccessible::ListItem)
        out.emplace_back(a->text(QAccessible::Name), a->state().selected);
      for (int i = 0; i < a->childCount(); ++i) walk(a->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(child<QWidget>("meeting-list")), 0);
    return out;
  }
  void click_row(int i) {
    QAbstractItemView* view = list_view();
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->model()->index(i, 0)).center());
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
  EXPECT_TRUE(text("empty-text").contains(QStringLiteral("麦克风")));
  EXPECT_FALSE(text("empty-text").contains(QStringLiteral("电脑里的")))
      << "only the microphone is recorded here";
  EXPECT_EQ(text("record-hint"), QStringLiteral("也可以按 未设置"));
}

TEST_F(WindowFixture, OpeningAndClosingWithAMeetingShownLeavesNoWidgetBehind) {
  auto close = [&] {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  // Widgets of other tests' windows (a tooltip, a bar on its way out) may go
  // meanwhile, while the window reads its store: they do not count.
  auto widgets = [] {
    std::vector<std::string> names;
    for (QWidget* w : QApplication::allWidgets())
      if (!w->window()->inherits("QTipLabel") && !dynamic_cast<bar::Bar*>(w->window()))
        names.push_back(test::name_of(w));
    std::ranges::sort(names);
    return names;
  };
  open();  // the first opening builds what is built once per process
  close();
  const std::vector<std::string> before = widgets();
  for (int i = 0; i < 3; ++i) {
    open();
    ASSERT_TRUE(window->selected());
    close();
  }
  EXPECT_EQ(widgets(), before);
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
  EXPECT_EQ(window->meetings().size(), 2u) << "the row goes at once";
  EXPECT_EQ(window->selected(), "20250601-090000") << "the meeting that takes its place";
  ASSERT_TRUE(test::process_until([&] { return host.rev == 1; }))
      << "the revision rises once the folder went";
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "meetings" / "20250602-100000"));
  settle();
  EXPECT_EQ(window->meetings().size(), 2u);
  EXPECT_EQ(window->selected(), "20250601-090000");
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

// The 250 ms refresh reads nothing; a read changes the list by what changed:
// the rows of meetings still there stay the same rows.
TEST_F(WindowFixture, RefreshReadsNothingAndAReadChangesOnlyWhatChanged) {
  open();
  QAbstractItemView* view = list_view();
  ASSERT_NE(view, nullptr);
  const QPersistentModelIndex kept = view->model()->index(1, 0);  // 客户访谈
  Meeting late = meeting("20250604-120000", 1'749'038'400, "新会议");
  late.save();
  window->sync();
  EXPECT_EQ(window->meetings().size(), 3u) << "the refresh reads nothing";

  std::filesystem::remove_all(home.app_dir() / "meetings" / "20250603-110000");
  host.raise_revision();
  settle();
  ASSERT_EQ(window->meetings().size(), 3u);
  EXPECT_EQ(window->meetings().front().id, "20250604-120000");
  EXPECT_EQ(window->selected(), "20250604-120000") << "a removed selection falls back to the newest";
  ASSERT_TRUE(kept.isValid()) << "the row of a meeting still there is kept";
  EXPECT_EQ(window->meetings()[std::size_t(kept.row())].id, "20250602-100000");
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
  settle();
  window->select(m.id);
  QApplication::processEvents();
  for (const char* place : {"title", "moment-text", "attention-text", "start-error-text"}) {
    SCOPED_TRACE(place);
    auto* label = child<QLabel>(QString::fromUtf8(place));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains(literal)) << label->text().toStdString();
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  const auto rows = read_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.front().first.contains(literal)) << "the list row";
  EXPECT_EQ(list_view()->model()->index(0, 0).data().toString(), literal);
}

// Hundreds of meetings arrive in a window that is already up: no widget is
// made per row, and wherever the list is scrolled to, a click selects the
// meeting whose row is drawn under the pointer.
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
  QAbstractItemView* list = list_view();
  ASSERT_NE(list, nullptr);
  EXPECT_LT(list->findChildren<QWidget*>().size(), 30) << "no widget per row";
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
    const QPoint middle = list->viewport()->rect().center();
    const QModelIndex under = list->indexAt(middle);
    ASSERT_TRUE(under.isValid());
    const Meeting& shown = window->meetings()[std::size_t(under.row())];
    EXPECT_EQ(under.data().toString(), QString::fromStdString(shown.title));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(window->selected(), shown.id);
    EXPECT_EQ(child<QLabel>("title")->text(), QString::fromStdString(shown.title));
    QApplication::processEvents();
    test::save_png(*window, fmt::format("window-many-meetings-{}", &step - steps));
  }
  EXPECT_EQ(top_row(), window->meetings().front().id) << "the newest meeting heads the list again";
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
    settle();
    QApplication::processEvents();
    auto* bar = child<QAbstractScrollArea>("meeting-list")->verticalScrollBar();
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
      settle();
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

// A title long enough to wrap puts its badge under it, whole, at the
// window's opening width and at its narrowest, light and dark.
TEST_F(WindowFixture, TheBadgeUnderAWrappedTitleIsWhole) {
  Meeting m = meeting("20250605-090000", 1'749'100'000,
                      "第三季度产品路线图评审与资源分配讨论会议（含海外团队、市场部和财务部）");
  m.note_id = "n1";
  m.save();
  for (const int width : {760, 600}) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(fmt::format("{} px {}", width, dark ? "dark" : "light"));
      window = std::make_unique<MeetingsWindow>(host, m.id);
      if (dark) window->setPalette(test::dark_palette());
      window->resize(width, 500);
      window->show();
      settle();
      QApplication::processEvents();
      auto* badge = child<QWidget>("badge");
      ASSERT_NE(badge, nullptr);
      EXPECT_GT(badge->y(), 0) << "the title wraps, the badge under it";
      EXPECT_EQ(test::layout_faults(*window), std::vector<std::string>{});
      test::save_png(*window, fmt::format("window-wrapped-title-{}-{}", width, dark ? "dark" : "light"));
    }
  }
}

// Another process records a meeting (its folder first, the record a moment
// later) and removes another: the open window shows both within about 2 s,
// with no revision change, keeping the selection and the rows in view.
TEST_F(WindowFixture, MeetingsChangedByAnotherProcessShowUpWhileOpen) {
  save_older(300);
  open_with(303);
  const std::string picked = window->meetings()[150].id;
  window->select(picked);
  auto* bar = child<QAbstractScrollArea>("meeting-list")->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  QApplication::processEvents();
  const std::string top = top_row();

  Meeting fresh = meeting("20250610-090000", 1'749'540'000, "别处录的会");
  std::filesystem::create_directories(home.app_dir() / "meetings" / fresh.id);
  EXPECT_FALSE(test::process_until([&] { return listed(fresh.id); }, 500ms)) << "a folder without its record";
  fresh.save();
  EXPECT_TRUE(test::process_until([&] { return listed(fresh.id); }, 2500ms)) << "recorded elsewhere";
  EXPECT_EQ(window->meetings().front().id, fresh.id);
  EXPECT_EQ(window->selected(), picked);
  EXPECT_EQ(top_row(), top) << "the rows in view stay where they were";

  const std::string gone = window->meetings()[10].id;
  std::filesystem::remove_all(home.app_dir() / "meetings" / gone);
  EXPECT_TRUE(test::process_until([&] { return !listed(gone); }, 2500ms)) << "removed elsewhere";
  EXPECT_EQ(window->selected(), picked);
  EXPECT_EQ(top_row(), top);
  EXPECT_EQ(host.rev, 0u) << "nothing of this program changed the store";
}

// The desktop turns dark while the window is open, and light again: the
// window follows both ways, its detail column and its sidebar.
TEST_F(WindowFixture, FollowsTheDesktopWhileOpen) {
  test::DesktopScheme desktop(home);
  open();
  const QPoint detail(window->width() - 4, window->height() - 4);
  const QPoint sidebar(4, window->height() - 4);
  ASSERT_FALSE(test::dark_at(*window, detail));
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "to dark" : "to light");
    ASSERT_TRUE(desktop.set(dark));
    EXPECT_TRUE(test::process_until([&] { return test::dark_at(*window, detail) == dark; }, 2s));
    EXPECT_EQ(test::dark_at(*window, sidebar), dark);
  }
}

// The list answers the keys of any list, keeps the selected row in view, and
// Delete arms the delete as the trash button does.
TEST_F(WindowFixture, TheKeyboardMovesThroughTheList) {
  save_older(100);
  open_with(103);
  auto* list = child<QWidget>("meeting-list");
  EXPECT_TRUE(list->focusPolicy() & Qt::TabFocus) << "Tab reaches the list";
  struct Step {
    const char* name;
    Qt::Key key;
    std::function<bool(std::size_t)> lands;
  };
  const Step steps[] = {
      {"End", Qt::Key_End, [](std::size_t i) { return i == 102; }},
      {"Home", Qt::Key_Home, [](std::size_t i) { return i == 0; }},
      {"PageDown", Qt::Key_PageDown, [](std::size_t i) { return i > 5 && i < 40; }},
      {"PageUp", Qt::Key_PageUp, [](std::size_t i) { return i == 0; }},
      {"Down", Qt::Key_Down, [](std::size_t i) { return i == 1; }},
      {"Up", Qt::Key_Up, [](std::size_t i) { return i == 0; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    QTest::keyClick(list, step.key);
    QApplication::processEvents();
    const auto at = index_of(window->selected());
    ASSERT_TRUE(at);
    EXPECT_TRUE(step.lands(*at)) << "selected row " << *at;
    EXPECT_TRUE(in_view(*window->selected()));
    EXPECT_EQ(child<QLabel>("title")->text(), QString::fromStdString(window->meetings()[*at].title));
  }
  QTest::keyClick(list, Qt::Key_Delete);
  EXPECT_TRUE(window->confirm_delete());
  ASSERT_NE(child<QPushButton>("delete"), nullptr);
  EXPECT_EQ(child<QPushButton>("delete")->text(), QStringLiteral("删除"));
}

// With the keyboard in the list, its current row looks otherwise than
// without: a user who tabs there sees where they are.
TEST_F(WindowFixture, TheListShowsWhereTheKeyboardIs) {
  open_with(3);
  QApplication::setActiveWindow(window.get());
  auto* list = child<QWidget>("meeting-list");
  list->setFocus();
  ASSERT_TRUE(test::process_until([&] { return list->hasFocus(); }));
  const QImage focused = list->grab().toImage();
  test::save_png(*window, "window-list-focused");
  child<QPushButton>("record")->setFocus();
  ASSERT_TRUE(test::process_until([&] { return !list->hasFocus(); }));
  EXPECT_NE(list->grab().toImage(), focused) << "the focus is nowhere to be seen";
}

// A screen reader finds one list item per meeting, reads its title and date,
// and hears which one is selected.
TEST_F(WindowFixture, ScreenReadersReadEachRow) {
  open_with(3);
  const auto rows = read_rows();
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Meeting& m = window->meetings()[i];
    SCOPED_TRACE(m.title);
    EXPECT_TRUE(rows[i].first.contains(QString::fromStdString(m.title))) << rows[i].first.toStdString();
    EXPECT_TRUE(rows[i].first.contains(QString::fromStdString(m.subtitle()))) << rows[i].first.toStdString();
    EXPECT_EQ(rows[i].second, i == 0);
  }
}

// Deleting a meeting far down the list selects its neighbour, in view: the
// one that takes its place, or the one above when it was the last.
TEST_F(WindowFixture, DeletingFarDownSelectsTheNeighbourInView) {
  save_older(300);
  open_with(303);
  struct Case {
    const char* name;
    std::size_t at;
    std::size_t neighbour;
  };
  const Case cases[] = {{"the last", 302, 301}, {"one in the middle", 200, 201}, {"the first", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = window->meetings()[c.at].id;
    const std::string neighbour = window->meetings()[c.neighbour].id;
    window->select(id);
    QApplication::processEvents();
    EXPECT_TRUE(in_view(id)) << "a selected meeting is brought into view";
    child<QToolButton>("delete")->click();
    child<QPushButton>("delete")->click();
    ASSERT_TRUE(test::process_until([&] { return !listed(id); }));
    EXPECT_TRUE(
        test::process_until([&] { return !std::filesystem::exists(home.app_dir() / "meetings" / id); }));
    EXPECT_EQ(window->selected(), neighbour);
    EXPECT_TRUE(in_view(neighbour));
    EXPECT_EQ(child<QLabel>("title")->text(),
              QString::fromStdString(window->meetings()[*index_of(neighbour)].title));
  }
}

// The UI thread, polled every 2 ms, is never held for more than 50 ms while a
// meeting is deleted or the window reopens after a change, with thousands of
// meetings. The better of two tries counts, so that one unlucky moment of a
// busy machine does not decide.
TEST_F(WindowFixture, NoStallOnTheUiThreadWithThousandsOfMeetings) {
  constexpr int kMeetings = 3000;
  save_older(kMeetings);
  // How long the UI thread was held at most while `act` ran and until `settled`.
  auto longest_stall = [](const std::function<void()>& act, const std::function<bool()>& settled) {
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer poll;
    poll.setInterval(2ms);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      longest = std::max(longest, clock.elapsed() - last);
      last = clock.elapsed();
    });
    poll.start();
    clock.start();
    act();
    const bool done = test::process_until(settled, 10s);
    test::process_until([] { return false; }, 300ms);  // refreshes after the change
    poll.stop();
    EXPECT_TRUE(done);
    return std::max(longest, clock.elapsed() - last);
  };
  open_with(kMeetings + 3);
  qint64 deleting = 1'000'000, reopening = 1'000'000;
  for (int attempt = 0; attempt < 2; ++attempt) {
    deleting = std::min(deleting, longest_stall(
                                      [&] {
                                        child<QToolButton>("delete")->click();
                                        child<QPushButton>("delete")->click();
                                      },
                                      [&] { return host.rev == std::uint64_t(2 * attempt + 1); }));

    window.reset();
    meeting(fmt::format("20250620-0900{:02}", attempt), 1'750'400'000 + attempt, "新会议").save();
    host.raise_revision();
    reopening = std::min(reopening, longest_stall(
                                        [&] {
                                          window = std::make_unique<MeetingsWindow>(host, std::nullopt);
                                          window->show();
                                          window->sync();
                                        },
                                        [&] { return window->meetings().size() == kMeetings + 3; }));
  }
  EXPECT_LT(deleting, 50) << "deleting a meeting";
  EXPECT_LT(reopening, 50) << "reopening after a change";
}

// A running recording: its row tells the live duration, as its detail does,
// and the list stays where it was when the hint under the button goes.
TEST_F(WindowFixture, TheRecordingRowAndTheListKeepStill) {
  open_with(3);
  auto* list = child<QWidget>("meeting-list");
  const int top = list->mapTo(window.get(), QPoint()).y();
  test::start_recording(host, input, 61);
  host.raise_revision();
  window->select(host.rec->id());
  ASSERT_TRUE(test::process_until([&] { return window->meetings().size() == 4; }));
  // A hidden hint travels up the layouts one turn of the event loop at a time.
  for (int i = 0; i < 6; ++i) QApplication::processEvents();
  ASSERT_FALSE(child<QWidget>("record-hint")->isVisible());
  EXPECT_EQ(list->mapTo(window.get(), QPoint()).y(), top) << "the list jumped";
  const QString live = QString::fromStdString(host.rec->snapshot().subtitle());
  const auto rows = read_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows.front().first.contains(live))
      << rows.front().first.toStdString() << " / " << live.toStdString();
}

// Arming the delete leaves the folder button where it was.
TEST_F(WindowFixture, ArmingTheDeleteLeavesTheFolderButtonInPlace) {
  open_with(3);
  auto folder_x = [&] {
    auto* folder = child<QWidget>("folder");
    return folder->mapTo(window.get(), QPoint()).x();
  };
  const int before = folder_x();
  child<QToolButton>("delete")->click();
  QApplication::processEvents();
  EXPECT_EQ(folder_x(), before);
}

// A row too narrow for its title or subtitle shows the whole of both in a tooltip.
TEST_F(WindowFixture, ACutRowShowsItsWholeTextInATooltip) {
  Meeting m = meeting("20250609-090000", 1'749'440'000, "第三季度产品路线图评审与资源分配讨论会议");
  m.duration_ms = 100ull * 3'600'000 + 59 * 60'000 + 59'000;
  m.save();
  open_with(4);
  QAbstractItemView* view = list_view();
  ASSERT_NE(view, nullptr);
  const QRect row = view->visualRect(view->model()->index(0, 0));
  QHelpEvent help(QEvent::ToolTip, row.center(), view->viewport()->mapToGlobal(row.center()));
  QApplication::sendEvent(view->viewport(), &help);
  EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString(m.subtitle())))
      << QToolTip::text().toStdString();
  EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString(m.title)));
  QToolTip::hideText();
}

struct WindowPictures : WindowFixture {
  void shoot(const std::string& name, bool dark, const std::function<void()>& before = {}) {
    window = std::make_unique<MeetingsWindow>(host, std::nullopt);
    if (dark) window->setPalette(test::dark_palette());
    window->show();
    settle();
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
