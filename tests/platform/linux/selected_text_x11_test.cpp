// The selected-text reader against a real window holding a selection.
#include "platform/linux/selected_text.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QWindow>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "support/gui/process_until.h"
#include "support/x11_client.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

using test::process_until;

// Runs the blocking reader off the UI thread while Qt answers the clipboard
// and key traffic of the window.
Result<std::string> read_while_processing(std::chrono::milliseconds copy_wait) {
  auto result = std::async(std::launch::async, [=] { return read_selected_text(copy_wait); });
  EXPECT_TRUE(process_until([&] { return result.wait_for(0s) == std::future_status::ready; }));
  return result.get();
}

class SelectedTextX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    edit_.setText(QStringLiteral("hello 世界"));
    edit_.show();
    ASSERT_TRUE(process_until([&] { return edit_.windowHandle() && edit_.windowHandle()->isExposed(); }));
    edit_.activateWindow();
    edit_.setFocus();
    ASSERT_TRUE(process_until([&] { return QApplication::focusWidget() == &edit_; }));
    QApplication::clipboard()->setText(QStringLiteral("old clipboard"));
  }

  // Qt learns that it lost the clipboard from an event, so give it time to see
  // the restored owner.
  QString clipboard_text_once_it_is(const QString& expected) {
    QString text;
    process_until(
        [&] {
          text = QApplication::clipboard()->text();
          return text == expected;
        },
        2s);
    return text;
  }

  QLineEdit edit_;
};

TEST_F(SelectedTextX11, ReadsTheSelectionAndPutsTheClipboardBack) {
  edit_.selectAll();
  auto text = read_while_processing(3s);
  ASSERT_TRUE(text) << error_chain(text.error());
  EXPECT_EQ(*text, "hello 世界");
  EXPECT_EQ(clipboard_text_once_it_is("old clipboard"), "old clipboard");

  // The restored clipboard is served by the reader itself: a second read
  // saves and restores it again.
  edit_.setSelection(0, 5);
  text = read_while_processing(3s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "hello");
  EXPECT_EQ(clipboard_text_once_it_is("old clipboard"), "old clipboard");
}

TEST_F(SelectedTextX11, TwoReadsAtOnceKeepTheClipboard) {
  edit_.selectAll();
  auto first = std::async(std::launch::async, [] { return read_selected_text(3s); });
  auto second = std::async(std::launch::async, [] { return read_selected_text(3s); });
  ASSERT_TRUE(process_until([&] {
    return first.wait_for(0s) == std::future_status::ready &&
           second.wait_for(0s) == std::future_status::ready;
  }));
  for (auto* read : {&first, &second}) {
    auto text = read->get();
    ASSERT_TRUE(text) << error_chain(text.error());
    EXPECT_EQ(*text, "hello 世界");
  }
  EXPECT_EQ(clipboard_text_once_it_is("old clipboard"), "old clipboard");
}

TEST_F(SelectedTextX11, NothingSelectedGivesEmptyNotTheOldClipboard) {
  edit_.deselect();
  auto text = read_while_processing(400ms);
  ASSERT_TRUE(text) << error_chain(text.error());
  EXPECT_EQ(*text, "");
  EXPECT_EQ(clipboard_text_once_it_is("old clipboard"), "old clipboard");
}

TEST_F(SelectedTextX11, TerminalsGiveTheirPrimarySelectionWithoutCopyKeys) {
  // Dressed as a terminal, with a selection that control+C would copy.
  test::XClient().set_wm_class(static_cast<std::uint32_t>(edit_.winId()), "xterm", "XTerm");
  edit_.selectAll();
  QApplication::clipboard()->setText(QStringLiteral("chosen in the terminal"), QClipboard::Selection);

  auto text = read_while_processing(400ms);
  ASSERT_TRUE(text) << error_chain(text.error());
  EXPECT_EQ(*text, "chosen in the terminal");
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("old clipboard")) << "no copy keys were sent";

  QApplication::clipboard()->clear(QClipboard::Selection);
  text = read_while_processing(400ms);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

}  // namespace
}  // namespace qv::platform
