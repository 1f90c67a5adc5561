#include "translate/translate.h"
#include "support/cli_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli.h"
#include "fakes/defaults.h"
#include "fakes/fake_services.h"
#include "support/temp_home.h"

namespace qv::translate {
namespace {

using test::FakeServices;
using json = nlohmann::ordered_json;
constexpr const char* kPath = "/trn/v1/text/translation";

TEST(TargetLanguage, ByLettersOfEachScript) {
  struct Case {
    const char* name;
    std::string text, primary, secondary, want;
  };
  const Case cases[] = {
      {"no letters: the primary language", "123, 456!", "zh", "en", "zh"},
      {"at least half Latin: English", "hello你好", "en", "zh", "zh"},
      {"under half Han: not Chinese", "hello你好", "zh", "en", "zh"},
      {"one kana makes it Japanese", "漢字の", "zh", "en", "zh"},
      {"kana with a Japanese primary", "漢字の", "ja", "zh", "zh"},
      {"under half Hangul: not Korean", "한국어abcd", "ko", "en", "ko"},
      {"exactly half Hangul: Korean", "한국어abc", "ko", "en", "en"},
      {"exactly half Han", "ab中文", "zh", "en", "en"},
      {"simplified Chinese for a traditional primary", "简体中文", "zh-Hant", "en", "en"},
      {"traditional Chinese for a traditional primary", "繁體中文", "zh-Hant", "en", "en"},
      {"codes compare case-sensitively", "中文", "Zh", "en", "Zh"},
      {"other primaries never match", "bonjour", "fr", "en", "fr"},
      {"Cyrillic counts only in the total", "Привет мир", "en", "zh", "en"},
      {"accented Latin is Latin", "Ça été déjà", "en", "zh", "zh"},
      {"U+00D7 and U+00F7 are no letters", "×÷×÷ ab", "en", "zh", "zh"},
      {"U+00AA is a letter outside the classes", "ªªª a", "en", "zh", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(target_language(c.text, c.primary, c.secondary), c.want);
  }
}

struct Translation : ::testing::Test {
  FakeServices fake;
  Translation() { fake.use_as_endpoints(); }
  void reply(int status, std::string body) {
    fake.on("POST", kPath, FakeServices::text(status, std::move(body), "application/json"));
  }
};

TEST_F(Translation, SendsTheTrimmedTextWithoutAToken) {
  reply(200, R"({"translation":"  你好  ","extra":1})");
  auto r = translate("\u3000 hello \n", "zh", "en");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "你好");
  const auto seen = fake.requests_to(kPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"text":"hello","sourceLanguage":"auto","targetLanguage":"zh"})");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].header("Authorization"));
}

TEST_F(Translation, BlankTextSendsNothing) {
  EXPECT_EQ(translate(" \n\t\u3000", "zh", "en").error().message(), "没有可翻译的文字");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Translation, Failures) {
  struct Case {
    const char* name;
    int status;
    std::string body, want;
  };
  const Case cases[] = {
      {"translation not a string", 200, R"({"translation":5})", "翻译结果无效"},
      {"blank translation", 200, R"({"translation":"  "})", "翻译结果无效"},
      {"no translation", 200, R"({"result":"x"})", "翻译结果无效"},
      {"an array", 200, R"(["x"])", "翻译结果无效"},
      {"error status, not JSON", 502, "<html>Bad Gateway</html>", "翻译请求失败（502）"},
      {"the error message, trimmed", 400, R"({"error":{"message":"  unsupported language  "}})",
       "unsupported language"},
      {"a blank error message", 400, R"({"error":{"message":"   "}})", "翻译请求失败（400）"},
      {"error not an object", 429, R"({"error":"flat"})", "翻译请求失败（429）"},
      {"a top-level message is not read", 500, R"({"message":"top level"})", "翻译请求失败（500）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply(c.status, c.body);
    auto r = translate("hello", "zh", "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
  for (const std::string& bad :
       {std::string("not json"), std::string(),
        R"({"translation":"x","n":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}"}) {
    SCOPED_TRACE(bad.substr(0, 24));
    reply(200, bad);
    EXPECT_THAT(translate("hello", "zh", "en").error().message(),
                testing::StartsWith("Failed to read JSON: "));
  }
  fake.on("POST", kPath, FakeServices::drop());
  EXPECT_THAT(translate("hello", "zh", "en").error().message(), testing::StartsWith("网络不可用："));
  fake.on("POST", kPath, FakeServices::drop_mid_body());
  EXPECT_THAT(translate("hello", "zh", "en").error().message(), testing::StartsWith("网络不可用："));
}

TEST(TranslateCli, PrintsTheTranslationWithItsTime) {
  test::TempHome home;
  FakeServices fake;
  fake.use_as_endpoints();
  test::add_translation_defaults(fake);

  const auto ran = test::run_entry_captured({"translate", "hello", "world"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_THAT(ran.out, testing::MatchesRegex("\\[[0-9]+ ms\\] \\[zh\\] hello world\n"));
  EXPECT_EQ(ran.err, "");

  fake.on("POST", kPath, FakeServices::json(400, json{{"error", {{"message", "服务维护中"}}}}));
  const auto failed = test::run_entry_captured({"translate", "hello"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "error: 服务维护中\n");
}

}  // namespace
}  // namespace qv::translate
