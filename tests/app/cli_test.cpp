/*
 * Runs the program's command-line entry in-process and compares exit status, standard output,
 * standard error and requested pauses with fixed expectations. Command runs go through
 * run_entry_captured, which records pauses instead of sleeping them. Tests of subcommands that
 * call a service use CliServices, whose fake answers and records the requests, so a test can check
 * both what was printed and what was sent. Saved settings reach a command only through
 * save_settings, so it has to be called before the run that should see them.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli.h"
#include "fakes/defaults.h"
#include "settings/settings.h"
#include "support/cli_run.h"
#include "support/hidden_secret.h"
#include "support/temp_home.h"

namespace qv::app {
namespace {
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using testing::MatchesRegex;

// Runs the entry in-process with the pauses recorded instead of slept.
test::CliRun run_entry_captured(const Args& args, std::vector<milliseconds>* waits = nullptr) {
  // The lambda keeps the caller's pointer, so the vector must outlive the run. With null the
  // pauses are dropped, still without sleeping.
  return test::run_entry_captured(args, [waits](milliseconds d) {
    if (waits) waits->push_back(d);
  });
}

class Cli : public ::testing::Test {
 protected:
  // GoogleTest builds the fixture anew for every test, so each test gets its own TempHome.
  test::TempHome home;
};

TEST_F(Cli, NamesAreComparedByteForByte) {
  for (const char* name : {"ocr", "models", "ax-dump", "explain", "ai-sync", "translate", "copy-check",
                           "clip-check", "permissions", "tovix-check", "search-check", "update-check",
                           "replace-check", "meeting-record", "meeting-upload"})
    EXPECT_TRUE(is_subcommand(name)) << name;
  // Near misses: another case, a trailing space, an option, the empty string, and "meeting", which
  // is only the start of two real names.
  for (const char* name : {"OCR", "Permissions", "ocr ", "help", "--settings", "", "meeting"})
    EXPECT_FALSE(is_subcommand(name)) << name;

  // Anything that is no subcommand starts the graphical application, silently.
  for (const Args& args : {Args{}, Args{"OCR"}, Args{"--settings"}, Args{"foo", "permissions"}}) {
    // No status differs from status 0: nothing was run as a subcommand, so the caller has to go
    // on. The last row shows that only the first argument can name one, since "permissions" in
    // second place is not taken.
    test::CliRun r = run_entry_captured(args);
    EXPECT_EQ(r.status, std::nullopt);
    EXPECT_EQ(r.out + r.err, "");
  }
}

TEST(CliFlags, SettingsFlagAnywhere) {
  // The flag counts at any position, unlike a subcommand name, but a whole argument has to match:
  // another case, a single dash or an attached value does not.
  EXPECT_TRUE(wants_settings({"--settings"}));
  EXPECT_TRUE(wants_settings({"foo", "--settings"}));
  EXPECT_FALSE(wants_settings({"--Settings", "-settings", "--settings=1"}));
  EXPECT_FALSE(wants_settings({}));
}

TEST(CliNumbers, UnsignedReader) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> value;
  };
  // The largest value is 2^64 - 1. One more must give no value and not wrap round to 0, and
  // 99999999999999999999 must not come out as its remainder, 7766279631452241919. A single leading
  // plus is accepted, but blanks are not trimmed on either side.
  const Case cases[] = {
      {"digits", "5", 5},
      {"one plus sign", "+5", 5},
      {"leading zeros", "007", 7},
      {"the largest value", "18446744073709551615", UINT64_MAX},
      {"one past the largest", "18446744073709551616", std::nullopt},
      {"far too large", "99999999999999999999", std::nullopt},
      {"empty", "", std::nullopt},
      {"sign only", "+", std::nullopt},
      {"two signs", "++5", std::nullopt},
      {"negative", "-3", std::nullopt},
      {"leading space", " 5", std::nullopt},
      {"trailing space", "5 ", std::nullopt},
      {"letters", "abc", std::nullopt},
      {"fraction", "1.5", std::nullopt},
      {"digits of other scripts are not decimal digits here", "٣", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_unsigned(c.text), c.value);
  }
}

TEST_F(Cli, UsageErrorsComeBeforeAnyWork) {
  struct Case {
    const char* name;
    Args args;
    std::string err;
  };
  // These subcommands have a required argument, shown in angle brackets, and here it is left out.
  // The message goes to standard error alone, so standard output stays empty.
  const Case cases[] = {
      {"ocr without an image", {"ocr"}, "error: usage: quorvane ocr <image>\n"},
      {"clip-check without an address", {"clip-check"}, "error: usage: quorvane clip-check <url> [token]\n"},
      {"search-check without text",
       {"search-check"},
       "error: usage: quorvane search-check <text> [timeout-seconds]\n"},
      {"meeting-upload without a meeting",
       {"meeting-upload"},
       "error: usage: quorvane meeting-upload <meeting-id> [token]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CliRun r = run_entry_captured(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Cli, FixedAnswers) {
  struct Case {
    const char* name;
    Args args;
    std::optional<int> status;
    std::string out, err;
    std::vector<milliseconds> waits;
  };
  // The last field lists the pauses the command asked for, in order. permissions asks for none,
  // while replace-check has asked for its 2000 ms even though it ends with status 1. Surplus or
  // malformed arguments, such as "abc" as a coordinate, do not change the answer.
  const Case cases[] = {
      {"permissions", {"permissions"}, 0, "辅助功能：已授权\n屏幕录制：已授权\n麦克风：已授权\n", "", {}},
      {"copy-check", {"copy-check"}, 0, "frontmost pid: None\ncopied: None\n", "", {milliseconds(2000)}},
      {"ax-dump with a position, unused",
       {"ax-dump", "12.5", "abc"},
       0,
       "Linux: 还没有实现\n",
       "",
       {milliseconds(3000)}},
      {"ax-dump without a position", {"ax-dump"}, 0, "Linux: 还没有实现\n", "", {milliseconds(3000)}},
      {"replace-check",
       {"replace-check", "ignored"},
       1,
       "",
       "error: 焦点不在输入框里\n",
       {milliseconds(2000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new vector for each case, because the recorder only appends and earlier pauses would
    // otherwise be counted again.
    std::vector<milliseconds> waits;
    test::CliRun r = run_entry_captured(c.args, &waits);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(waits, c.waits);
  }
}

TEST_F(Cli, LegacyFolderMovesBeforeASubcommand) {
  test::write_text(home.config() / "quor-translate" / "settings.json", "{}");
  test::CliRun r = run_entry_captured({"permissions"});
  EXPECT_EQ(r.status, 0);
  // Both checks are needed: the file must be in the new folder and the old folder must be gone,
  // which a plain copy would not achieve.
  EXPECT_TRUE(fs::exists(home.app_dir() / "settings.json"));
  EXPECT_FALSE(fs::exists(home.config() / "quor-translate"));
}

// The clients' subcommands against the fake translation endpoint and note service.
class CliServices : public Cli {
 protected:
  // The fake belongs to the fixture, so a handler that one test replaces with fake.on is back to
  // its default in the next.
  void SetUp() override {
    test::add_translation_defaults(fake);
    test::add_note_service_defaults(fake);
    fake.use_as_endpoints();
  }
  // Writes a whole settings file from defaults on each call, so nothing carries over from the
  // previous one: save_settings("tok-saved") also puts the languages back to zh and en. A failed
  // save marks the test as failed but lets it run on.
  void save_settings(std::string token, std::string primary = "zh", std::string secondary = "en") {
    settings::Settings s;
    s.tovix_token = std::move(token);
    s.primary_language = std::move(primary);
    s.secondary_language = std::move(secondary);
    EXPECT_TRUE(s.save());
  }
  test::FakeServices fake;
};

TEST_F(CliServices, TranslateJoinsTheWordsAndUsesTheSavedLanguages) {
  // Nothing is saved yet, so the default pair applies and the English text goes to zh. The
  // milliseconds differ from run to run, hence the pattern.
  test::CliRun r = run_entry_captured({"translate", "hello", "world"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, MatchesRegex("\\[[0-9]+ ms\\] \\[zh\\] hello world\n"));
  EXPECT_EQ(r.err, "");
  // An ASSERT, because the next line indexes the first request.
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].json()["text"], "hello world");

  // With en as the primary language the text is already in it, so the target becomes the secondary
  // one, ja.
  save_settings("", "en", "ja");
  r = run_entry_captured({"translate", "hello", "world"});
  EXPECT_THAT(r.out, MatchesRegex("\\[[0-9]+ ms\\] \\[ja\\] hello world\n"));
}

TEST_F(CliServices, TranslateFailuresAreTheClientsMessages) {
  // Without words the failure comes before any request, which the empty request list proves.
  test::CliRun r = run_entry_captured({"translate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 没有可翻译的文字\n");
  EXPECT_TRUE(fake.requests().empty());

  // Replaces the default handler for this path. The message carries a blank on both sides, and the
  // expected output shows that they are trimmed.
  fake.on("POST", "/trn/v1/text/translation",
          test::FakeServices::json(400, {{"error", {{"message", " 文本过长 "}}}}));
  r = run_entry_captured({"translate", "hello"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 文本过长\n");
}

TEST_F(CliServices, TovixCheckTakesTheArgumentElseTheSavedToken) {
  // The first argument is the token and a further one changes nothing.
  test::CliRun r = run_entry_captured({"tovix-check", "tok-arg", "ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tovix Token 可用\n");
  EXPECT_EQ(r.err, "");

  save_settings("tok-saved");
  r = run_entry_captured({"tovix-check"});
  EXPECT_EQ(r.out, "Tovix Token 可用\n");
  auto sent = fake.requests_to("/api/openapi/search");
  // One request from each run so far, in order: index 0 had the token as an argument, index 1 took
  // it from the settings.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "tok-arg");
  EXPECT_EQ(sent[1].header("Authorization"), "tok-saved");

  // This token is sent like any other, and the refusal comes from the service's answer.
  r = run_entry_captured({"tovix-check", "expired"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: Tovix Token 无效或已过期\n");

  // An empty saved token is passed as it is, and the client refuses it.
  save_settings("");
  r = run_entry_captured({"tovix-check"});
  EXPECT_EQ(r.err, "error: 还没有配置 Tovix Token\n");
  // Three requests in all, for tok-arg, tok-saved and expired. The run with the empty token added
  // none.
  EXPECT_EQ(fake.requests().size(), 3u);
}

// A service that echoes the token in a form that still reads as it never
// gets it onto the terminal: not in the token check's error, not in the
// search check's.
TEST_F(CliServices, ATokenEchoedInAnotherFormNeverReachesTheTerminal) {
  const std::string token = "tok-cli-0123456789";
  // Neither command line below carries the token, so it has to come from the settings.
  save_settings(token);
  for (const auto& d : test::disguises()) {
    const std::string echoed = test::disguised(token, d);
    struct Case {
      const char* name;
      Args args;
      const char* path;
    };
    const Case cases[] = {
        {"tovix-check", {"tovix-check"}, "/api/openapi/search"},
        {"search-check", {"search-check", "quorvane"}, "/api/openapi/web/search"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << d.name);
      // Set again for every pair of disguise and command, since the echoed text changes with the
      // disguise and the path with the command.
      fake.on("POST", c.path,
              test::FakeServices::json(200, {{"code", "100003"}, {"msg", "token " + echoed + " unknown"}}));
      const test::CliRun r = run_entry_captured(c.args);
      // Without this check a command that printed nothing would pass the next one.
      EXPECT_NE(r.out + r.err, "");
      // The token has 18 characters. A longest run of 7 still passes and one of 8 fails, so a
      // short chance match does not break the test.
      EXPECT_LT(test::longest_disguised_run(r.out + r.err, token, d), 8u) << r.out << r.err;
    }
  }
}

TEST_F(CliServices, ClipCheckSendsTheUrlUnchanged) {
  // The blank inside and the one at the end have to survive, both in the printed line and in the
  // request body.
  const std::string url = "https://example.com/a b?q=1 ";
  test::CliRun r = run_entry_captured({"clip-check", url, "tok-arg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "已提交剪藏：" + url + "\n");
  EXPECT_EQ(r.err, "");

  save_settings("tok-saved");
  r = run_entry_captured({"clip-check", url});
  EXPECT_EQ(r.status, 0);
  auto sent = fake.requests_to("/api/openapi/link-clip/submit");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "tok-arg");
  EXPECT_EQ(sent[1].header("Authorization"), "tok-saved");
  EXPECT_EQ(sent[1].json(), json({{"url", url}}));

  // The envelope reports success with 000000 while the data says "failed". The command must go by
  // the inner status and end with 1.
  fake.on(
      "POST", "/api/openapi/link-clip/submit",
      test::FakeServices::json(200, {{"code", "000000"}, {"msg", "ok"}, {"data", {{"status", "failed"}}}}));
  r = run_entry_captured({"clip-check", url});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: 剪藏失败：" + url + "\n");
}

}  // namespace
}  // namespace qv::app
