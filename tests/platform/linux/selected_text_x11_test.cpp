// The selected-text reader against a real window holding a selection.
#include "platform/linux/selected_text.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QProcess>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "support/gui/process_until.h"
#include "support/temp_home.h"
#include "support/x11_client.h"
#include "support/x11_clipboard.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

using test::process_until;

SelectedTextOptions waiting(std::chrono::milliseconds copy_wait) {
  SelectedTextOptions options;
  options.copy_wait = copy_wait;
  return options;
}

// Runs the blocking reader off the UI thread while Qt answers the clipboard
// and key traffic of the window.
Result<std::string> read_while_processing(const SelectedTextOptions& options) {
  auto result = std::async(std::launch::async, [=] { return read_selected_text(options); });
  EXPECT_TRUE(process_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 30s));
  return result.get();
}

Result<std::string> read_while_processing(std::chrono::milliseconds copy_wait) {
  return read_while_processing(waiting(copy_wait));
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
  auto first = std::async(std::launch::async, [] { return read_selected_text(waiting(3s)); });
  auto second = std::async(std::launch::async, [] { return read_selected_text(waiting(3s)); });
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

// `size` bytes of readable text, different all along so that a piece lost or
// repeated shows.
std::string long_text(std::size_t size) {
  std::string text;
  text.reserve(size + 32);
  for (std::size_t line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line) + " of the text\n";
  text.resize(size);
  return text;
}

// Bytes of every value, as an image's are.
std::string binary(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return bytes;
}

TEST_F(SelectedTextX11, EveryFormatOfTheClipboardComesBack) {
  const struct {
    const char* name;
    test::ClipContents contents;
    std::chrono::milliseconds delay;
  } rows[] = {
      {"text, HTML and a 4 MB PNG",
       {{"UTF8_STRING", "old text"}, {"text/html", "<b>old</b> text"}, {"image/png", binary(4 << 20)}},
       0ms},
      {"an owner that answers after 3 s", {{"UTF8_STRING", "slow to answer"}}, 3000ms},
      {"an owner that takes 0.3 s per format",
       {{"UTF8_STRING", "five"},
        {"STRING", "five"},
        {"text/plain", "five"},
        {"text/html", "<i>five</i>"},
        {"application/x-qv-test", binary(1000)}},
       300ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto owner = std::make_unique<test::ClipboardOwner>(row.contents, row.delay);
    edit_.selectAll();
    auto text = read_while_processing(3s);
    ASSERT_TRUE(text) << error_chain(text.error());
    EXPECT_EQ(*text, "hello 世界");
    owner.reset();
    const test::ClipContents back = test::read_clipboard();
    EXPECT_EQ(back.size(), row.contents.size());
    for (const auto& [target, data] : row.contents) {
      SCOPED_TRACE(target);
      if (!back.contains(target)) {
        ADD_FAILURE() << "missing";
        continue;
      }
      EXPECT_TRUE(back.at(target) == data) << back.at(target).size() << " bytes back of " << data.size();
    }
  }
}

// Text too large for one request comes in pieces (INCR), from the owner and
// again to whoever reads the restored clipboard. xclip serves it as editors do.
TEST_F(SelectedTextX11, TwentyMegabytesOfTextComeBackWhole) {
  test::TempHome home;
  const std::string big = long_text(20 << 20);
  const auto file = home.root() / "big.txt";
  std::ofstream(file, std::ios::binary) << big;
  const std::uint32_t before = test::selection_owner("CLIPBOARD");
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                        QStringLiteral("clipboard"), QString::fromStdString(file.string())});
  ASSERT_TRUE(process_until([&] { return test::selection_owner("CLIPBOARD") != before; }));

  edit_.selectAll();
  auto text = read_while_processing(3s);
  ASSERT_TRUE(text) << error_chain(text.error());
  EXPECT_EQ(*text, "hello 世界");
  xclip.waitForFinished(5000);  // it quits once it lost the clipboard

  const test::ClipContents back = test::read_clipboard();
  ASSERT_TRUE(back.contains("UTF8_STRING"));
  EXPECT_TRUE(back.at("UTF8_STRING") == big) << back.at("UTF8_STRING").size() << " bytes back";
}

TEST_F(SelectedTextX11, NoOwnerBeforeMeansNoOwnerAfter) {
  test::clear_clipboard();
  ASSERT_TRUE(process_until([] { return test::selection_owner("CLIPBOARD") == 0; }));
  edit_.selectAll();
  auto text = read_while_processing(3s);
  ASSERT_TRUE(text) << error_chain(text.error());
  EXPECT_EQ(*text, "hello 世界");
  EXPECT_EQ(test::selection_owner("CLIPBOARD"), 0u);
}

// Owners that never answer, or answer too slowly for all their formats, hold
// the read up no longer than the limits say; the selection still comes. What
// could be saved comes back; when nothing could, the clipboard is left
// without an owner rather than with one offering nothing.
TEST_F(SelectedTextX11, SilentAndSlowOwnersHoldTheReadUpWithinItsLimits) {
  const test::ClipContents six = {{"UTF8_STRING", "a"}, {"STRING", "a"},    {"TEXT", "a"},
                                  {"text/plain", "a"},  {"text/html", "a"}, {"text/x-qv", "a"}};
  const struct {
    const char* name;
    test::ClipContents contents;
    std::optional<std::chrono::milliseconds> delay;  // none: never answers
    std::chrono::milliseconds answer_wait, transfer_budget, at_most;
    bool owned_after;
  } rows[] = {
      {"an owner that never answers",
       {{"UTF8_STRING", "never handed out"}},
       std::nullopt,
       300ms,
       15s,
       2s,
       false},
      {"an owner too slow for all its formats", six, 400ms, 5s, 1000ms, 2500ms, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::ClipboardOwner owner(row.contents, row.delay);
    edit_.selectAll();
    SelectedTextOptions options = waiting(3s);
    options.answer_wait = row.answer_wait;
    options.transfer_budget = row.transfer_budget;
    const auto start = std::chrono::steady_clock::now();
    auto text = read_while_processing(options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, row.at_most);
    ASSERT_TRUE(text) << error_chain(text.error());
    EXPECT_EQ(*text, "hello 世界");
    EXPECT_EQ(test::selection_owner("CLIPBOARD") != 0, row.owned_after);
  }
}

}  // namespace
}  // namespace qv::platform
