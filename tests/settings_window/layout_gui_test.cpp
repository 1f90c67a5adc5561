// The settings window as a user sees it: at its minimum size, light and dark,
// with values no one planned for (a thousand applications, a path without a
// space, names of 200 letters), every control stays inside the window; text
// from outside reads as the characters it is; and the small looks: the arrow
// of a dropdown, the sidebar's rows, the off switch and the prompt's height.
#include <QAbstractTextDocumentLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>

#include "ai/config/store.h"
#include "settings_window/detail/ui.h"
#include "settings_window/window_fixture.h"
#include "support/gui/layout_check.h"
#include "support/gui/screenshot.h"
#include "support/scoped_env.h"

namespace qv::settings_window::test {
namespace {

const QString kHtml = QString::fromUtf8(qv::test::kHtml);

// The palette belongs to the whole application and outlives a window, so Layout::TearDown sets the
// light one again. It is changed before a window opens, so that the window is built in that theme.
void use_palette(bool dark) {
  QPalette p;
  if (dark) p = qv::test::dark_palette();
  QApplication::setPalette(p);
}

// Replaces the stored providers and models with one provider and n models. The index is appended
// to the label and also makes the ids, so for n = 2 the ids are m0 and m1; models with an even
// index can call tools. The lock is held until the function returns.
void put_models(std::size_t n, const std::string& label) {
  auto locked = ai::config::lock_state();
  locked->loaded = true;
  locked->store.providers = {{"p1", "OpenAI", "openai", "https://api.openai.example/v1", true, 0}};
  locked->store.models.clear();
  for (std::size_t i = 0; i < n; ++i)
    locked->store.models.push_back({"r" + std::to_string(i), "p1", "m" + std::to_string(i),
                                    label + std::to_string(i), true, static_cast<std::int64_t>(i),
                                    i % 2 == 0});
}

// Opens the window at its minimum size and fills it with awkward values. Palette and model store
// are shared by the whole process, so both are put back after each test.
class Layout : public WindowTest {
 protected:
  void TearDown() override {
    use_palette(false);
    ai::config::testing::reset();
    WindowTest::TearDown();
  }
  // The window opens at its minimum size; the values arrive after it shows.
  SettingsWindow* open_small() {
    SettingsWindow* w = open_window();
    w->resize(w->minimumSize());
    QApplication::processEvents();
    return w;
  }
  // Refreshes twice with the event loop run in between, so the second pass works on a page whose
  // first round of layout and queued events is done. The checks then measure a settled page.
  void show(SettingsWindow* w, const QString& page) {
    w->show_page(page);
    w->refresh();
    QApplication::processEvents();
    w->refresh();
    QApplication::processEvents();
  }
};

// Puts one piece of markup into every outside value at once: the model folder, a disabled
// application, the last application and the model labels. Each page must then show its characters
// and not render them.
TEST_F(Layout, OutsideTextIsShownAsPlainText) {
  const std::string html = kHtml.toStdString();
  ai::config::testing::reset();
  // Stays in force until the test ends, since the About page is the last row to be shown.
  const qv::test::ScopedEnv models("QV_MODELS_DIR", html);
  SettingsWindow* w = open_small();
  app::gui::state().settings.toolbar.disabled_apps = {{"org.example.html", html}};
  host.last = platform::AppInfo{"org.example.other", html};
  put_models(2, html);
  struct Row {
    const char* name;
    const char* page;
  };
  const Row rows[] = {
      {"a disabled application", "划词工具条"}, {"a model name", "AI"}, {"the OCR model folder", "关于"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    show(w, QString::fromUtf8(row.page));
    EXPECT_TRUE(qv::test::shows_literally(*w, kHtml));
  }
  show(w, QStringLiteral("划词工具条"));
  // The last application's name sits inside a button label, so the whole label is compared, markup
  // included.
  EXPECT_EQ(find<QPushButton>("disable-last-app")->text(), QStringLiteral("在「%1」中停用").arg(kHtml));
}

// Four kinds of oversized content in two themes, eight windows in all. Each one is checked for
// layout faults and then saved as a picture.
TEST_F(Layout, StressedPagesStayInsideTheSmallestWindow) {
  const std::string word = qv::test::long_word();
  const std::string path = qv::test::long_path();
  // Covers the whole test, which is why the row for the model folder has nothing to feed.
  const qv::test::ScopedEnv models("QV_MODELS_DIR", path);
  struct Row {
    const char* name;
    const char* page;
    // Runs after the window is open, because the token row writes into an input that has to exist
    // by then.
    std::function<void()> feed;
  };
  const Row rows[] = {
      {"500-disabled-applications", "划词工具条",
       [&] {
         auto& apps = app::gui::state().settings.toolbar.disabled_apps;
         apps.clear();
         for (int i = 0; i < 500; ++i) apps.push_back({"org.example.a" + std::to_string(i), word});
         host.last = platform::AppInfo{"org.example.last", word};
       }},
      {"300-models", "AI", [&] { put_models(300, word); }},
      {"a-300-character-model-folder", "关于", [] {}},
      {"a-300-character-token", "Tovix",
       [&] { find<QLineEdit>("token-input")->setText(QString::fromStdString(path)); }},
  };
  for (const bool dark : {false, true}) {
    use_palette(dark);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (dark ? " dark" : " light"));
      ai::config::testing::reset();
      SettingsWindow* w = open_small();
      // Pins the minimum size. If it grew, the layout check would still pass but no longer prove
      // anything about a window this small.
      ASSERT_EQ(w->size(), QSize(640, 440));
      row.feed();
      show(w, QString::fromUtf8(row.page));
      // Compared with an empty list instead of testing for emptiness, so a failure prints the
      // faults found.
      EXPECT_EQ(qv::test::layout_faults(*w), std::vector<std::string>{});
      // The picture shows the end of the page, where the long lists end.
      auto* page = qobject_cast<QScrollArea*>(w->findChild<QStackedWidget*>()->currentWidget());
      page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
      QApplication::processEvents();
      qv::test::save_screenshot(*w, "settings",
                                std::string("stress-") + row.name + (dark ? "-dark" : "-light"));
      // The next round needs a new window built under its own palette. The lists are emptied too,
      // so that a page is stressed by its own row's data and not by what an earlier row left.
      delete w;
      app::gui::state().settings.toolbar.disabled_apps.clear();
      host.last.reset();
    }
  }
}

TEST_F(Layout, SidebarRowsAreEquallyHigh) {
  SettingsWindow* w = open_small();
  auto* sidebar = w->findChild<QListWidget*>("qv-sidebar");
  ASSERT_NE(sidebar, nullptr);
  // A list view can take each row's height from that item's own size hint, so one tall text could
  // stretch its row. The first row serves as the measure for the rest.
  const int first = sidebar->visualItemRect(sidebar->item(0)).height();
  for (int i = 0; i < sidebar->count(); ++i) {
    SCOPED_TRACE(sidebar->item(i)->text().toStdString());
    EXPECT_EQ(sidebar->visualItemRect(sidebar->item(i)).height(), first);
  }
}

// The arrow of every dropdown sits on the control's own background: no dark
// bevel of the base style, light or dark.
TEST_F(Layout, DropdownArrowsHaveNoBevel) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    use_palette(dark);
    SettingsWindow* w = open_small();
    show(w, QStringLiteral("翻译"));
    auto* box = find<QComboBox>("primary-language");
    const QImage image = box->grab().toImage();
    // A point near the left edge at half height stands for the control's plain background.
    const QColor field = image.pixelColor(6, image.height() / 2);
    // The chevron is the muted text colour; a bevel is darker or lighter than that.
    const int chevron = std::abs(detail::theme().secondary_text.lightness() - field.lightness());
    int far = 0;
    // Scans the right end, where the arrow is drawn, and leaves out the outermost columns and rows
    // so the control's border is not counted.
    for (int x = image.width() - 24; x < image.width() - 3; ++x)
      for (int y = 4; y < image.height() - 4; ++y)
        if (std::abs(image.pixelColor(x, y).lightness() - field.lightness()) > chevron + 20) ++far;
    EXPECT_EQ(far, 0);
    delete w;
  }
}

TEST_F(Layout, AnOffSwitchIsVisibleOnItsGroup) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    use_palette(dark);
    SettingsWindow* w = open_small();
    show(w, QStringLiteral("划词工具条"));
    detail::Switch off;
    off.show_value(false);
    // The switch is drawn without a parent, so the background of its group has to be supplied here
    // for each theme.
    const QColor group = dark ? QColor(0x25, 0x25, 0x27) : QColor(Qt::white);
    QImage image(off.size(), QImage::Format_ARGB32);
    image.fill(group);
    // DrawChildren alone leaves out the widget's own window background, which would otherwise
    // cover the group colour filled in above.
    off.render(&image, {}, {}, QWidget::DrawChildren);
    const QColor track = image.pixelColor(image.width() - 6, image.height() / 2);
    // On the white group (255) the track may be no lighter than 215; on the dark one, whose
    // lightness is 38, it must reach at least 78.
    EXPECT_GE(std::abs(track.lightness() - group.lightness()), 40)
        << "track " << track.name().toStdString() << " on " << group.name().toStdString();
    delete w;
  }
}

TEST_F(Layout, ThePromptGrowsToSixteenChineseLines) {
  SettingsWindow* w = open_small();
  show(w, QStringLiteral("AI"));
  QStringList lines;
  // Thirty lines are well past the limit of sixteen, so the input has to stop growing and scroll.
  for (int i = 0; i < 30; ++i) lines << QStringLiteral("第%1行：说明文字").arg(i + 1);
  auto* prompt = find<QPlainTextEdit>("prompt-input");
  prompt->setPlainText(lines.join('\n'));
  for (int i = 0; i < 6; ++i) QApplication::processEvents();  // the new height travels up the layouts
  const QTextDocument* doc = prompt->document();
  // The document margin counts twice, above the first line and below the last. Each text line is
  // one block, so the loop adds up blocks 0 to 15.
  int lines_height = 2 * static_cast<int>(doc->documentMargin());
  for (int i = 0; i < 16; ++i)
    lines_height +=
        static_cast<int>(doc->documentLayout()->blockBoundingRect(doc->findBlockByNumber(i)).height());
  EXPECT_GE(prompt->viewport()->height(), lines_height) << "sixteen lines show whole";
  const int next =
      static_cast<int>(doc->documentLayout()->blockBoundingRect(doc->findBlockByNumber(16)).height());
  // Together the two checks fix the height to within one line. With lines of 20 pixels and a
  // margin of 4, it must be at least 328 and less than 348.
  EXPECT_LT(prompt->viewport()->height(), lines_height + next) << "and then it scrolls";
}

}  // namespace
}  // namespace qv::settings_window::test
