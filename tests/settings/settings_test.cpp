/*
 * Runs the loading, cleaning and saving of settings against real files in a temporary home, and
 * compares values, file bytes, permission bits and the messages on standard error. Loading parses
 * the file and sanitizes the result, and writes the file back when cleaning changed something; a
 * file that cannot be read or parsed gives defaults and stays as it was until a save. Saving must
 * replace the file whole, even if the process is killed, and first keep a copy of a file that
 * could not be read. The remaining tests cover the choice of config folder, language codes, the
 * toolbar and the move from the older folder.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/temp_home.h"

namespace qv::settings {
namespace {
namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exact bytes of a saved default Settings: member order, two-space indent, a newline at the
// end. A change to a field, a default or the writer's layout has to be repeated here.
constexpr const char* kDefaultFile = R"({
  "primary_language": "zh",
  "secondary_language": "en",
  "hotkeys": {
    "translate_selection": "control+alt+KeyD",
    "screenshot_ocr": "control+alt+KeyS",
    "meeting": "control+alt+KeyR",
    "quit": "control+alt+KeyQ"
  },
  "toolbar": {
    "enabled": true,
    "buttons": [
      {
        "action": "translate",
        "enabled": true
      },
      {
        "action": "explain",
        "enabled": true
      },
      {
        "action": "copy",
        "enabled": true
      },
      {
        "action": "send_to_tovix",
        "enabled": true
      },
      {
        "action": "clip",
        "enabled": true
      }
    ],
    "clipboard_fallback": true,
    "disabled_apps": []
  },
  "tovix_token": "",
  "ai": {
    "explain_model": "follow",
    "web_search": true,
    "notes": true,
    "explain_prompt": ""
  },
  "explain_card": null,
  "translate_card": null,
  "meeting": {
    "keep_audio_days": 30,
    "keep_records_days": 180,
    "panel_pos": null
  },
  "permission_guide_for": ""
}
)";

// Follows links, so for a linked settings file it gives the mode of the target. The mask drops the
// file type bits, and the zeroed struct makes a failed stat read as mode 0, which does not match
// an expected 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Loads with standard error captured.
std::pair<Settings, std::string> load_capturing() {
  // GoogleTest allows one capture of a stream at a time, so a test must end its own capture before
  // it calls this.
  testing::internal::CaptureStderr();
  Settings s = Settings::load();
  return {s, testing::internal::GetCapturedStderr()};
}

// Gives a test its own temporary home and the path of the settings file in it. The member home has
// to stay declared before file, whose initializer uses it.
class SettingsFile : public ::testing::Test {
 protected:
  TempHome home;
  fs::path file = home.app_dir() / "settings.json";
};

TEST_F(SettingsFile, DefaultsAreWrittenByteForByteAndPrivate) {
  // An existing world-readable file is made private before the token lands in it.
  write_text(file, "old");
  ::chmod(file.c_str(), 0644);
  EXPECT_TRUE(Settings{}.save());
  EXPECT_EQ(read_text(file), kDefaultFile);
  EXPECT_EQ(mode_of(file), 0600u);
  // With the old file gone, the second save creates a new one, so the mode is checked for creation
  // as well as for replacement.
  fs::remove(file);
  EXPECT_TRUE(Settings{}.save());
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(SettingsFile, RoundTripKeepsEveryField) {
  // The values set here differ from the defaults, so one lost in writing or reading would come
  // back as its default and fail the comparison. They are also already clean (a canonical hotkey,
  // known languages, all five buttons), or loading would change them.
  Settings s;
  s.primary_language = "ja";
  s.secondary_language = "zh-Hant";
  s.hotkeys.quit = "shift+super+F5";
  s.toolbar.enabled = false;
  s.toolbar.buttons = {{ToolbarAction::Clip, false},
                       {ToolbarAction::Translate, true},
                       {ToolbarAction::Explain, false},
                       {ToolbarAction::Copy, true},
                       {ToolbarAction::SendToTovix, false}};
  s.toolbar.clipboard_fallback = false;
  s.toolbar.disabled_apps = {{"org.gnome.Terminal", "终端"}, {"firefox", "Firefox"}};
  s.tovix_token = "tok-123";
  s.ai = {"provider:openai:gpt-4o", false, false, "说清楚"};
  s.explain_card = CardSize{440, 312.25};
  // The comparison of doubles is exact, so the writer must print enough digits for 0.1 and 1e-7 to
  // read back as the same values.
  s.translate_card = CardSize{0.1, 1e-7};
  s.meeting = {0, 4294967295u, std::array<double, 2>{-12.5, 800}};
  s.permission_guide_for = "x";
  EXPECT_TRUE(s.save());
  const std::string text = read_text(file);
  // Doubles with a whole value keep a decimal part in the file: 440 is written as 440.0.
  EXPECT_THAT(text, HasSubstr("\"width\": 440.0,\n    \"height\": 312.25\n"));
  EXPECT_THAT(text, HasSubstr("\"panel_pos\": [\n      -12.5,\n      800.0\n    ]"));
  EXPECT_THAT(text, HasSubstr("\"name\": \"终端\""));  // raw UTF-8, no escapes
  auto [loaded, err] = load_capturing();
  EXPECT_EQ(err, "");
  EXPECT_EQ(loaded, s);
  // Loading clean settings must not touch the file.
  EXPECT_EQ(read_text(file), text);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  // A missing file is the normal first start, not an error: no message, and loading does not even
  // create the folder.
  auto [s, err] = load_capturing();
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(home.app_dir()));
}

TEST_F(SettingsFile, AcceptedInputsNeedNoRewrite) {
  // Members left out take their defaults, and whole numbers are accepted where a double is stored.
  // Names repeated inside an unknown member are ignored, while a repeated known name makes the
  // file unparsable in the next test.
  const std::string cases[] = {
      "{}",
      "  {}  \n\t\r\n",
      R"({"unknown": 1, "unknown": [2], "toolbar": {"extra": {"enabled": 1, "enabled": 2}}})",
      R"({"explain_card": null, "translate_card": null, "meeting": {"panel_pos": null}})",
      R"({"meeting": {"keep_audio_days": 4294967295, "keep_records_days": 0}})",
      R"({"explain_card": {"width": 1e3, "height": -0.5}, "meeting": {"panel_pos": [1, 2.5]}})",
  };
  for (const auto& text : cases) {
    write_text(file, text);
    auto [s, err] = load_capturing();
    EXPECT_EQ(err, "") << text;
    // Defaults filled in for absent members live in memory; they are not a reason to write the
    // file.
    EXPECT_EQ(read_text(file), text) << "rewritten: " << text;
  }
  // These two checks pick cases by position, so a new case belongs at the end of the list. Index 4
  // holds the largest 32-bit unsigned value, 4294967295, and index 5 has 1e3, which reads as 1000.
  write_text(file, cases[4]);
  EXPECT_EQ(Settings::load().meeting.keep_audio_days, 4294967295u);
  write_text(file, cases[5]);
  EXPECT_EQ(Settings::load().explain_card, (CardSize{1000, -0.5}));
}

TEST_F(SettingsFile, UnparsableInputsGiveDefaultsAndLeaveTheFile) {
  // Parsing is strict: nothing but white space may follow the object, known names may not repeat,
  // types must match, and null is accepted just for the two cards and panel_pos. Day counts must
  // be written as integers from 0 to 4294967295, so 30.0 and 4294967296 both fail. The strings
  // with NUL bytes need explicit lengths, as a plain literal would end at the first NUL and leave
  // a valid object: 20 bytes of JSON, 2 NULs and 7 letters make 29.
  const std::string cases[] = {
      "",
      "{} x",
      "\xEF\xBB\xBF{}",
      std::string("{}\0", 3),
      std::string("{\"tovix_token\": \"a\"}\0\0garbage", 29),
      "{}{}",
      "[]",
      "null",
      R"({"tovix_token": "a", "tovix_token": "b"})",
      R"({"toolbar": {"enabled": true, "enabled": true}})",
      R"({"toolbar": {"buttons": [{"action": "copy", "enabled": true, "action": "copy"}]}})",
      R"({"meeting": {"panel_pos": null, "panel_pos": null}})",
      R"({"primary_language": 1})",
      R"({"tovix_token": null})",
      R"({"hotkeys": null})",
      R"({"hotkeys": {"quit": 5}})",
      R"({"toolbar": {"enabled": "yes"}})",
      R"({"ai": {"web_search": 1}})",
      R"({"meeting": {"keep_audio_days": 1.5}})",
      R"({"meeting": {"keep_audio_days": 30.0}})",
      R"({"meeting": {"keep_records_days": -1}})",
      R"({"meeting": {"keep_records_days": 4294967296}})",
      R"({"meeting": {"keep_records_days": null}})",
      R"({"meeting": {"panel_pos": [1, 2, 3]}})",
      R"({"meeting": {"panel_pos": [1]}})",
      R"({"meeting": {"panel_pos": [1, "2"]}})",
      R"({"toolbar": {"buttons": [{"action": "share", "enabled": true}]}})",
      R"({"toolbar": {"buttons": [{"action": 1, "enabled": true}]}})",
      R"({"toolbar": {"buttons": [{"action": "copy"}]}})",
      R"({"toolbar": {"buttons": [{"enabled": true}]}})",
      R"({"toolbar": {"buttons": null}})",
      R"({"toolbar": {"disabled_apps": [{"id": "a"}]}})",
      R"({"explain_card": {"width": 1}})",
      R"({"explain_card": {"width": 1, "height": "2"}})",
      R"({"explain_card": []})",
      R"({"tovix_token": "\ud800"})",
  };
  for (const auto& text : cases) {
    write_text(file, text);
    auto [s, err] = load_capturing();
    EXPECT_THAT(err, StartsWith("设置文件无法解析，已使用默认值：")) << text;
    // The message stays on one line whatever the input holds, so it ends at its single newline.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << text;
    // One bad member discards the whole file: values read before the error, such as the first
    // token "a", must not leak into the result.
    EXPECT_EQ(s, Settings{}) << text;
    EXPECT_EQ(read_text(file), text) << text;
  }
}

TEST_F(SettingsFile, UnreadableFileGivesDefaults) {
  // The byte 0xFF cannot occur in UTF-8, so this fails while reading, with a different message
  // from the one for bad JSON.
  write_text(file, "{\"tovix_token\": \"a\xff\"}");
  auto [s, err] = load_capturing();
  EXPECT_THAT(err, StartsWith("无法读取设置，已使用默认值："));
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(read_text(file), "{\"tovix_token\": \"a\xff\"}");

  fs::remove(file);
  // A folder in the file's place is there but cannot be read as text, so unlike a missing file it
  // must produce a message.
  fs::create_directories(file);
  std::tie(s, err) = load_capturing();
  EXPECT_THAT(err, StartsWith("无法读取设置，已使用默认值："));
  EXPECT_THAT(err, HasSubstr("Is a directory"));
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SettingsFile, HostileFilesGiveDefaultsWithoutHangingOrCrashing) {
  // The nesting sits in an unknown member, so the depth limit has to hold for skipped values too;
  // a recursive parser without one could exhaust the stack on 100,000 levels.
  const std::string deep =
      R"({"x": )" + std::string(100'000, '[') + std::string(100'000, ']') + R"(, "tovix_token": "a"})";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string message;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, so the loader has to
  // recognise the file type without waiting. The last file is 5 << 20 = 5242880 bytes, above the
  // limit of 4194304. The FIFO case relies on the first one having created the folder, since
  // mkfifo does not make parents.
  const Case cases[] = {
      {"deeply nested member before another key", [&](const fs::path& f) { write_text(f, deep); },
       "设置文件无法解析，已使用默认值：nesting deeper than 64 levels\n"},
      {"FIFO in the file's place", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "无法读取设置，已使用默认值：not a regular file\n"},
      {"file of many MiB", [](const fs::path& f) { write_text(f, std::string(5 << 20, '[')); },
       "无法读取设置，已使用默认值：the file is larger than 4194304 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // mkfifo fails on a path that exists, and writing the next case into a leftover FIFO would
    // block, so the path is cleared first.
    fs::remove(file);
    c.make(file);
    auto [s, err] = load_capturing();
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(s, Settings{});
  }
}

TEST_F(SettingsFile, SaveReplacesTheFileWhole) {
  Settings first;
  first.tovix_token = "first";
  EXPECT_TRUE(first.save());
  ASSERT_EQ(Settings::load().tovix_token, "first");

  // A folder where the temporary file goes makes the save fail before the old file is touched.
  fs::create_directory(home.app_dir() / "settings.json.tmp");
  Settings second;
  second.tovix_token = "second";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(second.save());
  // Error 21 is EISDIR on Linux, from trying to open the folder as the temporary file.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法保存设置：Is a directory (os error 21)\n");
  EXPECT_EQ(read_text(file), to_file_text(first).value());
  fs::remove(home.app_dir() / "settings.json.tmp");

  EXPECT_TRUE(second.save());
  EXPECT_EQ(read_text(file), to_file_text(second).value());
  EXPECT_EQ(mode_of(file), 0600u);
  // The temporary file must be gone after a successful save, as it would hold a second copy of the
  // token.
  EXPECT_FALSE(fs::exists(home.app_dir() / "settings.json.tmp"));
}

TEST_F(SettingsFile, SaveWritesThroughALinkAndKeepsIt) {
  const fs::path real_dir = home.root() / "dotfiles";
  fs::create_directories(real_dir);
  fs::create_directories(home.app_dir());
  write_text(real_dir / "quorvane.json", "{}");
  // A relative target counts from the folder of the link, not from the working directory: two
  // levels up from app_dir is the root of the temporary home. The save has to resolve it the same
  // way.
  fs::create_symlink("../../dotfiles/quorvane.json", file);
  Settings s;
  s.tovix_token = "through";
  EXPECT_TRUE(s.save());
  // symlink_status looks at the link itself. Renaming a new file over the link's path would turn
  // it into a regular file and leave the target stale.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(read_text(real_dir / "quorvane.json"), to_file_text(s).value());
  EXPECT_EQ(mode_of(real_dir / "quorvane.json"), 0600u);
  EXPECT_EQ(Settings::load().tovix_token, "through");
}

// A process killed in the middle of a save must leave a file that is one
// whole save or the other, never empty or cut.
TEST_F(SettingsFile, SaveKilledAtAnyMomentLeavesAWholeFile) {
  // The two saves differ in token and in length, so a cut file or a mix of both matches neither
  // expected text.
  Settings a, b;
  a.tovix_token = std::string(1000, 'a');
  b.tovix_token = std::string(1000, 'b');
  // Large enough that one write of the file is not instant.
  for (int i = 0; i < 3000; ++i) b.toolbar.disabled_apps.push_back({fmt::format("app{}", i), "name"});
  EXPECT_TRUE(a.save());
  const std::string texts[] = {to_file_text(a).value(), to_file_text(b).value()};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // The child saves b on even n and a on odd n, without end, so it does not return into the
      // test runner and stops only when killed.
      for (int n = 0;; ++n) {
        (void)(n % 2 ? a : b).save();  // the child is killed mid-save; its result never matters
        // Reports after save number round % 5, counting from 0: in round 7 that is n = 2, the
        // third save. The parent's kill then lands in or between the saves that follow, at a
        // moment that varies by round.
        if (n == round % 5) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char x;
    // Waits until the child has finished at least one save. The parent has closed its own write
    // end, so if the child dies early the read returns 0 and fails the test instead of blocking.
    ASSERT_EQ(::read(ready[0], &x, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    // The child has been reaped by now, so nothing can change the file during this read.
    std::string text = read_text(file);
    EXPECT_TRUE(text == texts[0] || text == texts[1]) << text.size() << " bytes";
  }
}

TEST_F(SettingsFile, CleaningRewritesTheFile) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(Settings&)> expect;  // changes the defaults into the expected value
  };
  // Two equal languages keep the primary and reset the secondary to "en", or to "zh" when the
  // primary is itself "en". Codes are compared exactly, so "ZH" counts as unknown and falls back
  // to the default "en".
  const Case cases[] = {
      {"both languages English", R"({"primary_language": "en", "secondary_language": "en"})",
       [](Settings& s) { s.primary_language = "en", s.secondary_language = "zh"; }},
      {"both languages Japanese", R"({"primary_language": "ja", "secondary_language": "ja"})",
       [](Settings& s) { s.primary_language = "ja"; }},
      {"unknown codes", R"({"primary_language": "xx", "secondary_language": "ZH"})",
       [](Settings& s) { s.primary_language = "zh", s.secondary_language = "en"; }},
      {"unknown primary, known secondary", R"({"primary_language": "xx", "secondary_language": "fr"})",
       [](Settings& s) { s.secondary_language = "fr"; }},
      {"hotkeys made canonical or reset",
       R"({"hotkeys": {"translate_selection": "  alt+control+KeyT ", "quit": "nonsense"}})",
       [](Settings& s) { s.hotkeys.translate_selection = "control+alt+KeyT"; }},
      {"empty hotkey reset", R"({"hotkeys": {"meeting": "", "screenshot_ocr": "shift+F1"}})",
       [](Settings& s) { s.hotkeys.screenshot_ocr = "shift+F1"; }},
      {"missing toolbar buttons added", R"({"toolbar": {"buttons": [{"action": "copy", "enabled": false}]}})",
       [](Settings& s) {
         // Actions absent from the file are appended after the listed ones, enabled and in table
         // order, so the user's own order and choices stay in front.
         s.toolbar.buttons = {{ToolbarAction::Copy, false},
                              {ToolbarAction::Translate, true},
                              {ToolbarAction::Explain, true},
                              {ToolbarAction::SendToTovix, true},
                              {ToolbarAction::Clip, true}};
       }},
      {"repeated toolbar button: the first kept",
       R"({"toolbar": {"buttons": [{"action": "clip", "enabled": false}, {"action": "explain", "enabled": false},
          {"action": "clip", "enabled": true}, {"action": "translate", "enabled": false},
          {"action": "copy", "enabled": true}, {"action": "send_to_tovix", "enabled": true}]}})",
       [](Settings& s) {
         // The later enabled "clip" is dropped, so the button keeps both its first place and its
         // disabled state.
         s.toolbar.buttons = {{ToolbarAction::Clip, false},
                              {ToolbarAction::Explain, false},
                              {ToolbarAction::Translate, false},
                              {ToolbarAction::Copy, true},
                              {ToolbarAction::SendToTovix, true}};
       }},
      {"no toolbar buttons: the defaults", R"({"toolbar": {"buttons": []}})", [](Settings&) {}},
      {"token trimmed", R"({"tovix_token": " \u3000tok en\n"})",
       [](Settings& s) { s.tovix_token = "tok en"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file, c.file);
    Settings expected;
    c.expect(expected);
    auto [s, err] = load_capturing();
    // Cleaning is silent: bad values in a well-formed file do not count as a failed load.
    EXPECT_EQ(err, "");
    EXPECT_EQ(s, expected);
    // No save is called here; loading itself wrote the cleaned settings back, and with private
    // permissions.
    EXPECT_EQ(read_text(file), to_file_text(expected).value());
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

TEST_F(SettingsFile, UnknownKeysVanishAtTheNextSave) {
  write_text(file, R"({"x": 1, "toolbar": {"y": 2}, "tovix_token": "t"})");
  Settings s = Settings::load();
  EXPECT_EQ(s.tovix_token, "t");
  EXPECT_TRUE(s.save());
  std::string text = read_text(file);
  // The quotes are part of the search, since a bare x or y also occurs inside names such as
  // "explain" and "copy".
  EXPECT_THAT(text, Not(HasSubstr("\"x\"")));
  EXPECT_THAT(text, Not(HasSubstr("\"y\"")));
}

// The files "settings.json.unreadable-*" beside the settings.
std::vector<fs::path> kept_copies(const fs::path& file) {
  // directory_iterator throws when the folder is missing, so call this after something has created
  // it. The order of the results is unspecified.
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) out.push_back(e.path());
  return out;
}

TEST_F(SettingsFile, AFileThatCouldNotBeReadIsKeptBeforeTheFirstSaveReplacesIt) {
  // The day count is above 4294967295, so the whole file is rejected although its token is good.
  // Saving the defaults over it would lose that token, which is why a copy is kept.
  const std::string old = R"({"tovix_token": "tok", "primary_language": "ja",
  "meeting": {"keep_records_days": 99999999999}})";
  write_text(file, old);
  auto [s, err] = load_capturing();
  EXPECT_EQ(s, Settings{});
  s.toolbar.enabled = false;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(s.save());
  err = testing::internal::GetCapturedStderr();
  const auto kept = kept_copies(file);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(kept[0]), old);
  // The copy holds the same token as the original and so needs the same private mode.
  EXPECT_EQ(mode_of(kept[0]), 0600u);
  EXPECT_THAT(kept[0].filename().string(),
              ::testing::MatchesRegex("settings\\.json\\.unreadable-[0-9]{8}-[0-9]{6}"));
  EXPECT_EQ(err, "原设置文件无法读取，已另存为 " + kept[0].string() + "\n");
  EXPECT_FALSE(Settings::load().toolbar.enabled);

  // The file now reads: later saves keep nothing more.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(s.save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(kept_copies(file).size(), 1u);
}

TEST_F(SettingsFile, SaveFailuresArePrinted) {
  fs::create_directories(file);  // a folder where the file should be
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Settings{}.save());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), StartsWith("无法保存设置："));
  // remove deletes a folder only if it is empty, so this also relies on the failed save having
  // left nothing inside.
  fs::remove(file);

  fs::remove_all(home.app_dir());
  write_text(home.app_dir(), "a file where the folder should be");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Settings{}.save());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), StartsWith("无法创建设置目录："));
  fs::remove(home.app_dir());

  // A value that JSON cannot hold is refused instead of writing an unreadable file.
  EXPECT_TRUE(Settings{}.save());
  // JSON has no NaN. Serialization has to fail before the file is opened for writing, so the
  // defaults saved just above are still there at the end.
  Settings bad;
  bad.explain_card = CardSize{NAN, 1};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(bad.save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法保存设置：序列化失败\n");
  EXPECT_EQ(read_text(file), kDefaultFile);

  // Bytes that are not UTF-8 in a text are replaced, not a reason to lose the save.
  Settings odd;
  odd.toolbar.disabled_apps = {{"app", "Caf\xe9"}};
  EXPECT_TRUE(odd.save());
  // The lone byte 0xE9 is not valid UTF-8 and becomes one U+FFFD. Written as it is, it would make
  // the next load reject the whole file, as in UnreadableFileGivesDefaults.
  EXPECT_EQ(Settings::load().toolbar.disabled_apps, (std::vector<DisabledApp>{{"app", "Caf\uFFFD"}}));
}

TEST(ConfigDir, FollowsTheEnvironment) {
  TempHome home;
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    std::optional<fs::path> dir;
  };
  // An empty or relative XDG_CONFIG_HOME counts as unset, and the folder then comes from HOME plus
  // ".config". Keep a case without any folder last: the checks after the loop run in the
  // environment it leaves behind.
  const Case cases[] = {
      {"config folder set", "/x/conf", "/h", fs::path("/x/conf")},
      {"a relative config folder is none", "rel/conf", "/h", fs::path("/h/.config")},
      {"a relative config folder and no home", "conf", "", std::nullopt},
      {"config folder empty", "", "/h", fs::path("/h/.config")},
      {"config folder unset", nullptr, "/h", fs::path("/h/.config")},
      {"both empty", "", "", std::nullopt},
      {"both unset", nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.xdg ? ::setenv("XDG_CONFIG_HOME", c.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(config_dir(), c.dir);
    EXPECT_EQ(settings_path(), c.dir ? std::optional(*c.dir / "quorvane" / "settings.json") : std::nullopt);
  }
  // No folder at all: loading is silent, saving says why nothing was written.
  auto [s, err] = load_capturing();
  EXPECT_EQ(err, "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s.save());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法保存设置：找不到用户目录\n");
}

TEST(Languages, ExactCodesOnly) {
  // Codes match in full and by case, without trimming: "zh-Hant" is known, while "zh-hant" and "
  // en" are not.
  for (const char* code : {"zh", "en", "ja", "ko", "fr", "de", "es", "it", "pt", "ru", "zh-Hant"})
    EXPECT_TRUE(is_language(code)) << code;
  for (const char* code : {"", "EN", "zh-hant", "zh-Hans", " en", "xx"})
    EXPECT_FALSE(is_language(code)) << code;
}

TEST(Toolbar, ToggleApp) {
  Toolbar t;
  // The id "a" is listed twice: toggling it must remove both entries, or the app would stay
  // disabled. The name is used when an entry is added, not when one is removed. Ids are compared
  // by case, so "A" later becomes a third entry.
  t.disabled_apps = {{"a", "A"}, {"b", "B"}, {"a", "A2"}};
  t.toggle_app("a", "ignored");
  EXPECT_EQ(t.disabled_apps, (std::vector<DisabledApp>{{"b", "B"}}));
  t.toggle_app("a", "New");
  EXPECT_EQ(t.disabled_apps, (std::vector<DisabledApp>{{"b", "B"}, {"a", "New"}}));
  t.toggle_app("A", "Upper");
  EXPECT_EQ(t.disabled_apps.size(), 3u);
}

// Each action of the table is a button the file can hold: alone in the list it
// reads, gets the others added, and the whole list survives a save and a load
// in reverse order.
TEST_F(SettingsFile, EveryActionOfTheTableReadsAndWritesBack) {
  std::set<std::string_view> names;
  std::vector<ToolbarButton> reversed;
  for (const auto& row : kToolbarActions) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "a second action with this name";
    EXPECT_FALSE(row.label.empty());
    EXPECT_FALSE(row.icon.empty());
    EXPECT_EQ(action_name(row.action), row.name);
    // Inserting at the front builds the table order backwards, and the disabled state sets these
    // buttons apart from the defaults as well.
    reversed.insert(reversed.begin(), {row.action, false});

    // Doubled braces are how fmt writes a literal brace; the single pair takes the action's name.
    auto parsed = parse_file_text(
        fmt::format(R"({{"toolbar": {{"buttons": [{{"action": "{}", "enabled": false}}]}}}})", row.name));
    ASSERT_TRUE(parsed) << parsed.error().message();
    const auto cleaned = Settings::sanitized(*parsed).toolbar.buttons;
    ASSERT_EQ(cleaned.size(), std::size(kToolbarActions));
    // The listed button stays first with its disabled state, and the others follow it.
    EXPECT_EQ(cleaned[0], (ToolbarButton{row.action, false}));
  }
  std::vector<ToolbarButton> defaults;
  for (const auto& row : kToolbarActions) defaults.push_back({row.action, true});
  EXPECT_EQ(default_toolbar_buttons(), defaults);

  Settings s;
  s.toolbar.buttons = reversed;
  // A complete list without repeats passes through cleaning unchanged, whatever its order, so the
  // load below has nothing to rewrite.
  EXPECT_EQ(Settings::sanitized(s), s);
  ASSERT_TRUE(s.save());
  auto [loaded, err] = load_capturing();
  EXPECT_EQ(err, "");
  EXPECT_EQ(loaded.toolbar.buttons, reversed);
}

// Sets up an older config folder with a settings file and one more file. The second file shows
// whether the migration moved the whole folder or copied just the settings.
class Migration : public ::testing::Test {
 protected:
  TempHome home;
  fs::path legacy = home.config() / "quor-translate";
  fs::path current = home.app_dir();
  void SetUp() override {
    write_text(legacy / "settings.json", "{\"tovix_token\": \"old\"}");
    write_text(legacy / "other.json", "x");
  }
};

TEST_F(Migration, MovesTheFolderWhenThereIsNone) {
  migrate_legacy_dir();
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(read_text(current / "settings.json"), "{\"tovix_token\": \"old\"}");
  EXPECT_TRUE(fs::exists(current / "other.json"));
}

TEST_F(Migration, CopiesOnlySettingsIntoAnExistingFolder) {
  // An existing folder, even an empty one, rules out the move: the settings are copied and the
  // older folder stays complete.
  fs::create_directories(current);
  migrate_legacy_dir();
  EXPECT_TRUE(fs::exists(legacy / "settings.json"));
  EXPECT_EQ(read_text(current / "settings.json"), "{\"tovix_token\": \"old\"}");
  EXPECT_FALSE(fs::exists(current / "other.json"));
}

TEST_F(Migration, LeavesCurrentSettingsAlone) {
  // Settings already in the current folder win, so running the migration again cannot bring old
  // values back.
  write_text(current / "settings.json", "{}");
  migrate_legacy_dir();
  EXPECT_EQ(read_text(current / "settings.json"), "{}");
  EXPECT_TRUE(fs::exists(legacy / "other.json"));
}

TEST_F(Migration, IgnoresALegacyFile) {
  fs::remove_all(legacy);
  // Moving a plain file would put it where the settings folder belongs, and later saves could not
  // create that folder.
  write_text(legacy, "not a folder");
  migrate_legacy_dir();
  EXPECT_FALSE(fs::exists(current));
}

}  // namespace
}  // namespace qv::settings
