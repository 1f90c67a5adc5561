/*
 * Tests the base helpers: errors and their propagation, text by code points, strict base64, and
 * private file writing. The error part runs small functions that nest QV_TRY, with two different
 * error types. The text and base64 parts are tables of input and expected output. The file parts
 * each work in a TempHome of their own, plant what could be in the way, call the helper, and then
 * look at content, type and mode. Checks of type and mode that concern links must use
 * symlink_status, since status would report on the link's target.
 */
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/error.h"
#include "core/files.h"
#include "core/text.h"
#include "support/planted.h"
#include "support/temp_home.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// context() makes the new text the outermost one: message() gives just that, while error_chain()
// goes on inwards.
TEST(Error, ContextBuildsChainOutermostFirst) {
  Error e = Error("inner").context("middle").context("outer");
  EXPECT_EQ(e.message(), "outer");
  EXPECT_EQ(error_chain(e), "outer: middle: inner");
}

// QV_TRY passes a failure on whatever the error type, and yields the value.
enum class Parse { Empty, NotANumber };

// The empty check has to come first, since s[0] on an empty view is undefined.
std::expected<int, Parse> digit(std::string_view s) {
  if (s.empty()) return std::unexpected(Parse::Empty);
  if (s[0] < '0' || s[0] > '9') return std::unexpected(Parse::NotANumber);
  return s[0] - '0';
}

// For "42" this gives 4 * 10 + 2. substr(1) would throw on an empty view, but the first QV_TRY has
// already returned then; for "4" it yields an empty view, and the second digit reports Empty.
std::expected<int, Parse> two_digits(std::string_view s) {
  int tens = QV_TRY(digit(s));
  int ones = QV_TRY(digit(s.substr(1)));
  return tens * 10 + ones;
}

Result<int> checked_length(std::string_view s) {
  if (s.size() > 3) return fail("too long");
  return static_cast<int>(s.size());
}

Result<void> short_enough(std::string_view s) {
  // The length is dropped; only the failure matters, and it passes from a Result<int> into a
  // Result<void>.
  QV_TRY(checked_length(s));
  return {};
}

// One QV_TRY inside another's argument.
Result<int> length_of_padded(std::string_view s) {
  // With "ab" the inner call yields 2, a string of 3 is built, and the outer call yields 3. With
  // "abc" the inner yields 3, and the outer fails on 4 characters. With "abcd" the inner one
  // already fails. Both returns must leave this function.
  return QV_TRY(checked_length(std::string(static_cast<std::size_t>(QV_TRY(checked_length(s))) + 1, 'x')));
}

TEST(Error, TryPassesOnAnyErrorType) {
  EXPECT_EQ(two_digits("42"), 42);
  EXPECT_EQ(two_digits("4"), std::unexpected(Parse::Empty));
  EXPECT_EQ(two_digits("x2"), std::unexpected(Parse::NotANumber));
  EXPECT_EQ(two_digits("4x"), std::unexpected(Parse::NotANumber));
  // Comparing with an empty Result<void> checks for success.
  EXPECT_EQ(short_enough("abc"), Result<void>());
  EXPECT_EQ(short_enough("abcd"), fail("too long"));
  EXPECT_EQ(checked_length("ab"), 2);
  EXPECT_EQ(length_of_padded("ab"), 3);
  EXPECT_EQ(length_of_padded("abc"), fail("too long"));
  EXPECT_EQ(length_of_padded("abcd"), fail("too long"));
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"ASCII white space", "  abc \n", "abc"},
      {"ideographic and no-break spaces", "\u3000\u00a0中文\u3000", "中文"},
      {"ZERO WIDTH SPACE is not White_Space", "\u200b x", "\u200b x"},
      {"white space only", " \t ", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Trimming takes whole code points off both ends. U+3000 and U+00A0 have the White_Space
    // property, U+200B does not, so it also shields the space behind it.
    EXPECT_EQ(text::trim(c.in), c.out);
  }
}

TEST(Text, CountsAndCutsByCodePoints) {
  // The text is 1 + 3 + 4 = 8 bytes long but has three code points.
  EXPECT_EQ(text::char_count("a中😀"), 3u);
  EXPECT_EQ(text::take_chars("a中😀b", 3), "a中😀");
  // Asking for more than there is gives the whole text.
  EXPECT_EQ(text::take_chars("ab", 5), "ab");
  EXPECT_FALSE(text::is_valid_utf8("a\xff"));
  // The bad byte is replaced, not dropped, so the reader can see that something was there.
  EXPECT_EQ(text::to_valid_utf8("a\xff"), "a\uFFFD");
}

TEST(Base64, DecodesOnlyTheCanonicalForm) {
  struct Row {
    const char* name;
    Base64 kind;
    const char* text;
    std::optional<std::string> bytes;
  };
  // Stray bits are the ones left over after the last whole byte, and they must be zero. "TWE="
  // ends in E, 000100, whose low two bits are zero; F is 000101 and leaves 01, so "TWF=" is
  // refused. Before two pads four bits are left over: Q is 010000, R is 010001. Without this rule
  // several texts would decode to the same bytes.
  const Row rows[] = {
      {"empty", Base64::Standard, "", std::string()},
      {"no padding needed", Base64::Standard, "TWFu", std::string("Man")},
      {"one pad", Base64::Standard, "TWE=", std::string("Ma")},
      {"two pads", Base64::Standard, "TQ==", std::string("M")},
      {"missing padding", Base64::Standard, "TQ", std::nullopt},
      {"stray bits before one pad", Base64::Standard, "TWF=", std::nullopt},
      {"stray bits before two pads", Base64::Standard, "TR==", std::nullopt},
      {"padding inside", Base64::Standard, "TQ==TWFu", std::nullopt},
      {"three pads", Base64::Standard, "T===", std::nullopt},
      {"white space inside", Base64::Standard, "TW Fu", std::nullopt},
      {"line break inside", Base64::Standard, "TWFu\nTWFu", std::nullopt},
      {"url-safe alphabet in standard", Base64::Standard, "-_-_", std::nullopt},
      {"url: both extra characters", Base64::UrlUnpadded, "-_-_", std::string("\xfb\xff\xbf")},
      {"url: unpadded tail", Base64::UrlUnpadded, "TQ", std::string("M")},
      {"url: padding is not part of it", Base64::UrlUnpadded, "TQ==", std::nullopt},
      {"url: standard alphabet", Base64::UrlUnpadded, "+/+/", std::nullopt},
      {"url: a lone sixth of a byte", Base64::UrlUnpadded, "TWFuT", std::nullopt},
      {"url: stray bits", Base64::UrlUnpadded, "TR", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The result is an optional, so the empty text, which decodes to an empty string, stays
    // distinct from a refusal.
    EXPECT_EQ(base64_decode(row.text, row.kind), row.bytes);
  }
}

TEST(Text, WithoutInvisibleKeepsWhatShows) {
  // Controls, format characters and the other default-ignorable ones go; spaces,
  // letters of any script and symbols stay.
  EXPECT_EQ(text::without_invisible("a\tb\n\u0085c\u00ad\u200bd\u200de\u2060f\ufeffg\u034fh\ufe0fi"),
            "abcdefghi");
  // Nothing is removed here: the ideographic and no-break spaces count as spaces, not as invisible
  // characters.
  EXPECT_EQ(text::without_invisible("中 文\u3000😀 x\u00a0y"), "中 文\u3000😀 x\u00a0y");
  // Invalid bytes are repaired as in to_valid_utf8, so the result is valid UTF-8 for bad input
  // too.
  EXPECT_EQ(text::without_invisible("a\xff"), "a\uFFFD");
}

TEST(Files, WriteAtomicIsPrivateAndLeavesNoTemp) {
  test::TempHome home;
  fs::path target = home.root() / "ai-config.json";
  // An old file open to others: the replacement must not inherit its mode.
  test::write_text(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(files::write_atomic(target, "new"));
  EXPECT_EQ(test::read_text(target), "new");
  struct stat st {};
  ::stat(target.c_str(), &st);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(home.root() / "ai-config.json.tmp"));
}

// The program's folders are 0700 and its files 0600 whatever the umask; a
// folder of its own left open is narrowed, a folder above it that is not its
// own is left as it is, and a link is never followed.
TEST(Files, PrivateFoldersAndFilesWhateverTheUmask) {
  const auto mode = [](const fs::path& p) {
    return static_cast<unsigned>(fs::symlink_status(p).permissions());
  };
  // A mode given at creation loses the umask's bits. Under 0277, 0700 would become 0500, and "b"
  // could not be made inside "a"; 0600 would become 0400. Under 0 nothing is taken away, so the
  // mode asked for must itself be private.
  for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << umask);
    test::TempHome home;
    const fs::path above = home.root() / "above", app = above / "quorvane",
                   deep = home.root() / "a" / "b" / "c";
    fs::create_directories(app);
    fs::permissions(above, fs::perms(0755));
    fs::permissions(app, fs::perms(0755));
    test::write_text(app / "update.log", "old\n");
    fs::permissions(app / "update.log", fs::perms(0644));
    test::write_text(home.root() / "victim", "v");
    fs::permissions(home.root() / "victim", fs::perms(0644));
    fs::create_symlink(home.root() / "victim", app / "link");

    // The umask belongs to the whole process. All set-up comes before this line, and the results
    // are kept and checked only after the old value is back, since a failing ASSERT would return
    // with the odd one still set.
    const mode_t old_umask = ::umask(umask);
    const auto made = files::make_private_dir(deep);
    const auto appended = files::append(app / "update.log", "new\n", 0600);
    const auto created = files::append(app / "fresh.log", "x", 0600);
    const auto narrowed = files::make_private_dir(app);
    // The link leads to "victim", whose 0644 is checked below: following the link would narrow it.
    files::narrow(app / "link");
    ::umask(old_umask);

    ASSERT_TRUE(made && appended && created && narrowed);
    // Every level that was made on the way counts, not just the last one.
    for (const fs::path& p : {home.root() / "a", home.root() / "a" / "b", deep})
      EXPECT_EQ(mode(p), 0700u) << p;
    EXPECT_EQ(mode(app), 0700u);
    // "above" existed before and is only the parent, so narrowing "quorvane" must not touch it.
    EXPECT_EQ(mode(above), 0755u);
    EXPECT_EQ(mode(app / "update.log"), 0600u);
    EXPECT_EQ(mode(app / "fresh.log"), 0600u);
    EXPECT_EQ(mode(home.root() / "victim"), 0644u);
    EXPECT_EQ(test::read_text(app / "update.log"), "old\nnew\n");
  }
  test::TempHome home;
  test::write_text(home.root() / "file", "");
  // An existing name is good enough only if it is a folder; a file there, or on the way, is a
  // failure.
  EXPECT_FALSE(files::make_private_dir(home.root() / "file"));
  EXPECT_FALSE(files::make_private_dir(home.root() / "file" / "below"));
}

TEST(Files, FailedRenameKeepsTargetAndRemovesTemp) {
  test::TempHome home;
  fs::path target = home.root() / "meeting.json";
  fs::create_directories(target / "child");  // a non-empty folder cannot be replaced
  // The content is written to the temporary file without trouble; it is the final rename that
  // fails, so the clean-up after that step is what gets tested.
  auto r = files::write_atomic(target, "x");
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_FALSE(fs::exists(home.root() / "meeting.json.tmp"));
}

TEST(Files, AppendCreatesAndExtendsARegularFile) {
  test::TempHome home;
  const fs::path log = home.root() / "update.log";
  ASSERT_TRUE(files::append(log, "one\n", 0600));
  // The second call must neither truncate the file nor demand a new one.
  ASSERT_TRUE(files::append(log, "two\n", 0600));
  EXPECT_EQ(test::read_text(log), "one\ntwo\n");
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0600));
}

// Whatever else stands at the name is left as it is, at once, with the reason.
TEST(Files, AppendRefusesAnythingButARegularFileOfOneName) {
  // One obstacle: `plant` puts it at the log's name, with `victim` as the other file it may lead
  // to, and `reason` is the exact message expected.
  struct Row {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
    const char* reason;
  };
  std::vector<Row> rows;
  for (const auto& p : test::kPlantedRows) {
    // The planted kinds share one message except for two: a link is told apart from its target,
    // and a folder yields the system's own error text.
    rows.push_back(
        {p.name,
         [kind = p.kind](const fs::path& at, const fs::path& victim) { test::plant(kind, at, victim); },
         p.kind == test::Planted::Link     ? "a symbolic link, not followed"
         : p.kind == test::Planted::Folder ? "Is a directory (os error 21)"
                                           : "not a regular file"});
  }
  // A hard link is a regular file by type, so a type check alone would let it through and the line
  // would land in the other file too.
  rows.push_back({"a second name of another file",
                  [](const fs::path& at, const fs::path& victim) {
                    test::write_text(victim, test::kVictimText);
                    fs::create_hard_link(victim, at);
                  },
                  "a file with other names (hard links)"});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempHome home;
    const fs::path log = home.root() / "update.log", victim = home.root() / "victim.txt";
    row.plant(log, victim);
    // Taken without following, so a link counts as a link both before and after.
    const auto before = fs::symlink_status(log).type();
    Result<void> appended;
    // `appended` starts out as a success, so a call that never stored its result fails the next
    // check as well.
    EXPECT_TRUE(test::finishes([&] { appended = files::append(log, "line\n", 0600); }, log));
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message(), row.reason);
    EXPECT_EQ(fs::symlink_status(log).type(), before);
    if (fs::exists(victim)) {
      EXPECT_EQ(test::read_text(victim), test::kVictimText);
    }
  }
}

// Where no file can be made, the two ways of opening one for writing fail the
// same way, with the same text.
TEST(Files, CreateFreshAndOpenAppendFailAlike) {
  using Open = std::function<Result<UniqueFd>(const fs::path&)>;
  const std::pair<const char*, Open> opens[] = {
      {"create_fresh", [](const fs::path& p) { return files::create_fresh(p, 0600); }},
      {"open_append", [](const fs::path& p) { return files::open_append(p, 0600); }},
  };
  test::TempHome home;
  test::write_text(home.root() / "file", "x");
  // The first place lacks its folder; the second has a plain file where a folder should be.
  const std::pair<fs::path, const char*> places[] = {
      {home.root() / "missing" / "x.log", "No such file or directory (os error 2)"},
      {home.root() / "file" / "x.log", "Not a directory (os error 20)"},
  };
  for (const auto& [name, open] : opens) {
    for (const auto& [path, reason] : places) {
      SCOPED_TRACE(fmt::format("{} at {}", name, path.string()));
      const Result<UniqueFd> opened = open(path);
      ASSERT_FALSE(opened);
      // The whole chain is compared, so neither function may add context, such as its own name or
      // the path, that the other does not.
      EXPECT_EQ(error_chain(opened.error()), reason);
    }
  }
}

}  // namespace
}  // namespace qv
