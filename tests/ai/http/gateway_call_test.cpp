/*
 * Sends JSON posts to local fake servers and checks what comes back: the data of a successful
 * reply, or a CallError whose text must not show the token. The Gateway fixture holds the fake
 * server; a test first sets the answer with reply(), then sends with call(), and tables repeat
 * that pair row by row on one path. The later tests need no server and check the pieces directly:
 * the wording of errors for sync and search, the scrubbing of secrets, the choice of a short
 * message from a body, and the event made from a model's failed reply.
 */
#include <gtest/gtest.h>

#include "ai/http/http.h"
#include "core/text.h"
#include "fakes/fake_services.h"
#include "fakes/test_cert.h"
#include "support/closed_port.h"
#include "support/hidden_secret.h"
#include "support/temp_home.h"

namespace qv::ai::http {
namespace {

using namespace std::chrono_literals;
using test::FakeServices;

// Must stay at eight bytes or more, since scrub() leaves shorter secrets alone. Some envelope rows
// also spell it out by hand with a character in the middle, so a change here has to be made there
// too.
const std::string kToken = "tok-abcdef-123456";

// GoogleTest builds a new fixture for each test, so every test starts with its own server and no
// recorded requests.
struct Gateway : ::testing::Test {
  FakeServices fake;
  // Returns the data or the error as post_json gives it. Tests that need another token pass their
  // own; the rest use kToken and five seconds.
  std::expected<Json, CallError> call(std::string_view token = kToken,
                                      std::chrono::milliseconds timeout = 5s) {
    // The body is fixed because SendsTrimmedTokenAndJsonBody compares it as the exact text that
    // was sent.
    return post_json(fake.url() + "/api/call", token, Json{{"q", "x"}}, timeout);
  }
  // Table tests call this again for each row, so they rely on the newest answer for the path
  // replacing the one before it.
  void reply(int status, std::string body) {
    fake.on("POST", "/api/call", FakeServices::text(status, std::move(body), "application/json"));
  }
};

// The token goes in with two spaces before it and a line break after it, and the header must hold
// the bare token with no scheme word in front. The result is the inside of "data", not the
// envelope around it.
TEST_F(Gateway, SendsTrimmedTokenAndJsonBody) {
  reply(200, R"({"code":"000000","data":{"ok":true}})");
  auto r = call("  " + kToken + "\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Json{{"ok", true}}));
  const auto seen = fake.requests_to("/api/call");
  // An assertion that stops the test, because the lines below index the first request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), kToken);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"q":"x"})");
}

// The ideographic space U+3000 counts as white space here, next to the blank and the tab. The fake
// would answer with success, so a request sent by mistake would show up as a value instead of the
// token error.
TEST_F(Gateway, BlankTokenFailsWithoutARequest) {
  reply(200, "{}");
  EXPECT_EQ(call(" \t\u3000"), std::unexpected(CallError::token()));
  // Looks at requests to any path, not just the one that call() uses.
  EXPECT_TRUE(fake.requests().empty());
}

// The checks have an order: 404, 401 and 403 are settled by the status alone, then 402 or the
// credits word in the body means credits, then a short message is taken from the body, and last
// comes a text with only the status. The 403 row shows it: its body holds the credits word, yet
// the token error wins.
TEST_F(Gateway, ErrorStatusesMapInOrder) {
  // The two sides of the length limit: 80 characters are shown as they are, 81 are dropped whole
  // rather than cut, which leaves the text with the status.
  const std::string msg80(80, 'm'), msg81(81, 'm');
  struct Case {
    const char* name;
    int status;
    std::string body;
    CallError want;
  };
  // For the 429 row with two messages, error.message is " slow down ", which is trimmed and beats
  // "other" in msg. The credits row is not JSON at all, so that word is looked for in the raw
  // body.
  const Case cases[] = {
      {"404 is unsupported, whatever the body", 404, R"({"msg":"积分"})", CallError::unsupported()},
      {"401 is the token", 401, "", CallError::token()},
      {"403 is the token, whatever the body", 403, R"({"msg":"积分不足"})", CallError::token()},
      {"402 is credits", 402, "", CallError::credits()},
      {"the credits word under another status", 400, "你的积分用完了", CallError::credits()},
      {"a message over 80 characters: the status", 500, R"({"msg":")" + msg81 + R"("})",
       CallError::failed("请求失败（500）")},
      {"a message of 80 characters", 500, R"({"msg":")" + msg80 + R"("})", CallError::failed(msg80)},
      {"error.message before msg, trimmed", 429, R"({"error":{"message":" slow down "},"msg":"other"})",
       CallError::failed("slow down")},
      {"not JSON: the status", 429, "<html>busy</html>", CallError::failed("请求失败（429）")},
      {"the token scrubbed", 500, R"({"msg":"bad token )" + kToken + R"("})",
       CallError::failed("bad token ***")},
      {"a message that looks like a credential: the status", 500, R"({"msg":"send BeArEr xyz"})",
       CallError::failed("请求失败（500）")},
      {"a top-level message", 502, R"({"message":"upstream gone"})", CallError::failed("upstream gone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply(c.status, c.body);
    EXPECT_EQ(call(), std::unexpected(c.want));
  }
}

// With status 200 the envelope decides. A string "code" other than "000000" makes the reply an
// error; a missing code, or one that is no string, does not. Among errors, "000001" is the token,
// then the credits word anywhere in the reply means credits, and otherwise the text is the
// message, or a general one, with the code in full-width brackets.
TEST_F(Gateway, EnvelopeOfASuccessfulReply) {
  struct Case {
    const char* name;
    std::string body;
    std::expected<Json, CallError> want;
  };
  const Case cases[] = {
      {"success without data", R"({"code":"000000","msg":"ok"})", Json(nullptr)},
      {"success with data", R"({"code":"000000","data":[1,2]})", Json{1, 2}},
      {"no code: the data", R"({"data":{"a":1}})", Json{{"a", 1}}},
      {"a code that is no string counts as none", R"({"code":0,"data":null})", Json(nullptr)},
      {"no code and no data: the whole reply", R"({"a":1,"b":2})", Json{{"a", 1}, {"b", 2}}},
      {"an array: the whole reply", R"([1])", Json{1}},
      {"code 000001 is the token", R"({"code":"000001","msg":"all fine"})",
       std::unexpected(CallError::token())},
      {"another code: its message and the code", R"({"code":"100200","msg":"模型不存在"})",
       std::unexpected(CallError::failed("模型不存在（100200）"))},
      {"another code without a message", R"({"code":"100200","data":{}})",
       std::unexpected(CallError::failed("请求失败（100200）"))},
      {"the credits word in the message", R"({"code":"100200","msg":"你的积分不够"})",
       std::unexpected(CallError::credits())},
      {"the credits word elsewhere in the reply", R"({"code":"100200","data":{"hint":"积分"}})",
       std::unexpected(CallError::credits())},
      {"the token scrubbed from the message", R"({"code":"100200","msg":"bad token )" + kToken + R"("})",
       std::unexpected(CallError::failed("bad token ***（100200）"))},
      {"a message that looks like a credential", R"({"code":"100200","msg":"key sk-abc leaked"})",
       std::unexpected(CallError::failed("请求失败（100200）"))},
      {"the token as the code", R"({"code":")" + kToken + R"(","msg":"x"})",
       std::unexpected(CallError::failed("x（***）"))},
      {"the token split by a control character as the code",
       R"({"code":"tok-abcdef-\u0001123456","msg":"x"})", std::unexpected(CallError::failed("x（***）"))},
      {"the token split by a control character in the message",
       R"({"code":"100200","msg":"bad tok-abcdef-\u0001123456"})",
       std::unexpected(CallError::failed("bad ***（100200）"))},
      {"the token split by a zero-width space in the message",
       R"({"code":"100200","msg":"bad tok-abcdef-\u200b123456"})",
       std::unexpected(CallError::failed("bad ***（100200）"))},
      {"the token split by a zero-width space as the code", R"({"code":"tok-abcdef-\u200b123456","msg":"x"})",
       std::unexpected(CallError::failed("x（***）"))},
      {"a code that looks like a credential", R"({"code":"sk-abcdef","msg":"x"})",
       std::unexpected(CallError::failed("x（***）"))},
      {"a long code is cut", R"({"code":"12345678901234567890"})",
       std::unexpected(CallError::failed("请求失败（1234567890123456…）"))},
      {"control characters dropped from the code", R"({"code":"1\n2\u0000"})",
       std::unexpected(CallError::failed("请求失败（12）"))},
      {"not JSON", "not json", std::unexpected(CallError::failed("返回的内容无法解析"))},
      {"empty body", "", std::unexpected(CallError::failed("返回的内容无法解析"))},
      {"nesting too deep",
       R"({"code":"100200","data":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}",
       std::unexpected(CallError::failed("返回的内容无法解析"))},
      {"a repeated key", R"({"code":"100200","code":"000000"})",
       std::unexpected(CallError::failed("返回的内容无法解析"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply(200, c.body);
    EXPECT_EQ(call(), c.want);
  }
}

// Characters that show as nothing must not carry the token past the scrub: it
// is compared with them taken out, in a reply's code and in its message.
TEST_F(Gateway, ATokenSplitByInvisibleCharactersIsNeverShown) {
  const std::string token = "tok-probe-012345";
  // Every mark is tried both once and everywhere in the token, and each of those in three places
  // of a reply.
  for (const std::string& mark : test::invisible_characters()) {
    for (const bool everywhere : {false, true}) {
      const std::string split = test::split_secret(token, mark, everywhere);
      struct Case {
        const char* name;
        int status;
        Json body;
      };
      // Status 200 goes through the envelope and 500 through the error statuses, so both ways to
      // an error text are covered.
      const Case cases[] = {
          {"as the code", 200, Json{{"code", split}, {"msg", "x"}}},
          {"as the message of a code", 200, Json{{"code", "100200"}, {"msg", "bad " + split}}},
          {"as the message of an error status", 500, Json{{"msg", "bad " + split}}},
      };
      for (const auto& c : cases) {
        // The mark cannot be seen in a failure message, so its code point is printed in hex. Only
        // the first code point is taken, so a mark must not be empty.
        SCOPED_TRACE(testing::Message() << c.name << ", split by U+" << std::hex
                                        << static_cast<std::uint32_t>(text::to_u32(mark).front())
                                        << (everywhere ? " everywhere" : " once"));
        reply(c.status, c.body.dump());
        const auto r = call(token);
        // Stops here on a success, since error() may only be read when there is no value.
        ASSERT_FALSE(r);
        // Measures how much of the token is left instead of comparing the whole text, so the words
        // around it may vary. A run of eight characters or more fails the test.
        EXPECT_LT(test::longest_secret_run(r.error().text(), token), 8u) << r.error().text();
      }
    }
  }
  // What looks like a credential is looked for with them taken out too.
  reply(200, R"({"code":"100200","msg":"key s\u200bk-abc leaked"})");
  EXPECT_EQ(call(), std::unexpected(CallError::failed("请求失败（100200）")));
  reply(500, R"({"msg":"send Bearer\u00ad xyz"})");
  EXPECT_EQ(call(), std::unexpected(CallError::failed("请求失败（500）")));
}

// A reply may echo the token in a form that still reads as the token: it is
// looked for with both sides folded, in a reply's code and in its message.
TEST_F(Gateway, ATokenInAnotherFormIsNeverShown) {
  const std::string token = "tok-probe-012345";
  for (const auto& d : test::disguises()) {
    const std::string echoed = test::disguised(token, d);
    struct Case {
      const char* name;
      int status;
      Json body;
    };
    // Words stand on both sides of the echoed token in the messages, so it has to be found inside
    // a sentence as well as alone in the code.
    const Case cases[] = {
        {"as the code", 200, Json{{"code", echoed}, {"msg", "x"}}},
        {"as the message of a code", 200, Json{{"code", "100200"}, {"msg", "bad " + echoed + " here"}}},
        {"as the message of an error status", 500, Json{{"msg", "bad " + echoed + " here"}}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << d.name);
      reply(c.status, c.body.dump());
      const auto r = call(token);
      ASSERT_FALSE(r);
      // The disguise is passed along because the echoed form need not share its bytes with the
      // plain token.
      EXPECT_LT(test::longest_disguised_run(r.error().text(), token, d), 8u) << r.error().text();
    }
  }
}

TEST_F(Gateway, TransportFailures) {
  fake.on("POST", "/api/hang", fake.hang());
  fake.on("POST", "/api/drop", FakeServices::drop());
  // The limit of 200 ms keeps the test short. The dropped connection below gets five seconds, so
  // that its failure cannot be taken for a timeout.
  EXPECT_EQ(post_json(fake.url() + "/api/hang", kToken, Json::object(), 200ms),
            std::unexpected(CallError::timeout()));
  EXPECT_EQ(post_json(fake.url() + "/api/drop", kToken, Json::object(), 5s),
            std::unexpected(CallError::network()));

  // A refused connection ends in the same error as a dropped one.
  const test::ClosedPort closed;
  EXPECT_EQ(post_json(closed.url() + "/api", kToken, Json::object(), 5s),
            std::unexpected(CallError::network()));
}

// The fixed texts stay; where they would mislead, the cause follows them.
TEST(GatewayCause, TransportFailuresSayWhatWentWrong) {
  // Declared before the server so that it is destroyed after it: the certificate files lie in this
  // directory.
  test::TempHome home;
  const auto cert = test::make_test_cert(home.root() / "tls");
  FakeServices untrusted(cert.cert, cert.key);
  // A good reply, so that accepting the certificate would give a value and stop the test at
  // ASSERT_FALSE.
  untrusted.on("POST", "/api/call", FakeServices::text(200, R"({"code":"000000","data":{}})"));
  const test::ClosedPort closed;
  struct Row {
    const char* name;
    std::string url;
    std::string sync, search;
  };
  // Names under .invalid are reserved and never resolve, so the second row cannot reach a real
  // host. Where there is a cause, it follows the fixed text in full-width brackets, for sync and
  // search alike; the refused connection keeps the bare text.
  const Row rows[] = {
      {"an untrusted certificate", untrusted.url() + "/api/call",
       "网络不可用，稍后再试（127.0.0.1 的证书不受信任）",
       "笔记搜索失败：网络不可用（127.0.0.1 的证书不受信任）"},
      {"a build without service hosts", "https://gateway.quorvane.invalid/api/call",
       "网络不可用，稍后再试（这个版本没有配置服务地址）",
       "笔记搜索失败：网络不可用（这个版本没有配置服务地址）"},
      {"a refused connection: no cause to add", closed.url() + "/api/call", "网络不可用，稍后再试",
       "笔记搜索失败：网络不可用"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = post_json(row.url, kToken, Json::object(), 5s);
    ASSERT_FALSE(r);
    // The cause changes only the text shown to the user. Kind and debug text stay the same in
    // every row, so code that branches on the kind is not affected by it.
    EXPECT_EQ(r.error().kind(), CallError::Kind::Network);
    EXPECT_EQ(r.error().debug(), "Network");
    EXPECT_EQ(CallError::for_sync(r.error()), row.sync);
    EXPECT_EQ(CallError::for_search(r.error(), "笔记搜索"), row.search);
  }
}

// One error reads differently by use: for_sync() gives a whole sentence, while for_search() mostly
// builds on the name of the search it is given. Token and credits read the same in both, without
// that name.
TEST(CallErrorText, MessagesPerUse) {
  struct Case {
    const char* name;
    CallError e;
    std::string sync, search, debug;
  };
  // An empty failure message must not leave a dangling colon: the search text is then the name
  // with 失败 and nothing after it, and sync falls back to 同步失败.
  const Case cases[] = {
      {"token", CallError::token(), "Tovix Token 无效或已过期", "Tovix Token 无效或已过期", "Token"},
      {"credits", CallError::credits(), "Tovix 积分不足，补充后再试", "Tovix 积分不足，补充后再试",
       "Credits"},
      {"unsupported", CallError::unsupported(), "服务器暂不支持同步模型配置", "网页搜索失败", "Unsupported"},
      {"failed with a message", CallError::failed("坏了"), "坏了", "网页搜索失败：坏了", "Failed(\"坏了\")"},
      {"failed without a message", CallError::failed(""), "同步失败", "网页搜索失败", "Failed(\"\")"},
      {"network", CallError::network(), "网络不可用，稍后再试", "网页搜索失败：网络不可用", "Network"},
      {"timeout", CallError::timeout(), "服务器太久没有响应，稍后再试", "网页搜索超时", "Timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallError::for_sync(c.e), c.sync);
    EXPECT_EQ(CallError::for_search(c.e, "网页搜索"), c.search);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  // Quotes inside the message are escaped, so the end of the debug text stays clear.
  EXPECT_EQ(CallError::failed("say \"hi\"").debug(), R"(Failed("say \"hi\""))");
}

// The limit is eight bytes. Each match becomes its own ***, so two in a row give six stars, and
// the search goes on after a match: ten letters "a" with a secret of eight leave two.
TEST(Scrub, ReplacesLongSecretsOnly) {
  EXPECT_EQ(scrub("abc1234 x", {"abc1234"}), "abc1234 x");           // 7 bytes: kept
  EXPECT_EQ(scrub("<abcd1234abcd1234>", {"abcd1234"}), "<******>");  // twice in a row
  EXPECT_EQ(scrub("k=secretkey1 t=tokentoken", {"secretkey1", "tokentoken"}), "k=*** t=***");
  EXPECT_EQ(scrub("aaaaaaaaaa", {"aaaaaaaa"}), "***aa");  // non-overlapping, left to right
  EXPECT_EQ(scrub("text", {}), "text");
}

// The secret is found in the forms a reader takes for it, and only what
// stood for it goes: the words around it stay as written.
TEST(Scrub, FindsTheSecretInOtherFormsAndKeepsTheRest) {
  const Secrets secret{"tok-probe-012345"};
  struct Row {
    const char* name;
    std::string text, want;
  };
  // Case, width, accents and spaces are ignored only for the comparison; what is kept comes from
  // the original text, so "Bad " and "!" stay as written. In the near miss the last digit is
  // absent and the next letter after the space is x, so nothing is replaced.
  const Row rows[] = {
      {"as written", "Bad tok-probe-012345!", "Bad ***!"},
      {"upper case", "Bad TOK-PROBE-012345!", "Bad ***!"},
      {"full width", "Bad ｔｏｋ－ｐｒｏｂｅ－０１２３４５!", "Bad ***!"},
      {"marks on letters", "Bad to\u0301k-pro\u0308be-012345!", "Bad ***!"},
      {"spaces inside", "Bad tok-pr obe-01\u00a02345!", "Bad ***!"},
      {"twice, with Chinese around", "令牌 TOK-probe-012345 与 tok-probe-0１２345 无效",
       "令牌 *** 与 *** 无效"},
      {"a near miss stays", "Bad tok-probe-01234 x", "Bad tok-probe-01234 x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(scrub(row.text, secret), row.want);
  }
  // "ß" folds to two letters, so the folded text is longer than the original. The match has to be
  // carried back to the original characters, or the cut would land in the wrong place.
  EXPECT_EQ(scrub("STRASSE-1234 und straße-1234", {"strasse-1234"}), "*** und ***");
  EXPECT_EQ(scrub("bad \xff tok-probe-012345", secret), "bad \xff ***");  // invalid UTF-8 kept as it was
}

TEST(ShortMessage, OnlyShortSafeMessages) {
  const Secrets none;
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> want;
  };
  // The places are tried in order: error.message, msg, message, passing over those that are not
  // strings. The text found is trimmed and then refused when it is blank, longer than 80
  // characters or like a credential; a refusal gives nullopt.
  const Case cases[] = {
      {"error.message first", R"({"error":{"message":"quota"},"msg":"m"})", "quota"},
      {"error not an object: msg", R"({"error":"flat","msg":"m"})", "m"},
      {"message, trimmed", R"({"message":"  spaced  "})", "spaced"},
      {"msg not a string: message", R"({"msg":5,"message":"fallback"})", "fallback"},
      {"blank message", R"({"msg":"   "})", std::nullopt},
      {"not JSON", "plain text", std::nullopt},
      {"not an object", R"(["msg"])", std::nullopt},
      {"API_KEY in any case looks like a credential", R"({"msg":"Invalid API_KEY given"})", std::nullopt},
      {"api-key looks like a credential", R"({"msg":"check api-key"})", std::nullopt},
      {"SK- in any case looks like a credential", R"({"msg":"got SK-123"})", std::nullopt},
      {"bearer and a space looks like a credential", R"({"msg":"use bearer token"})", std::nullopt},
      {"bearer alone does not", R"({"msg":"bearer"})", "bearer"},
      {"a key prefix split by a soft hyphen", R"({"msg":"got s\u00adk-123"})", std::nullopt},
      {"the start of a JSON Web Token", R"({"msg":"token eyJhbGciOi"})", std::nullopt},
      {"EYJ in upper case is no token start", R"({"msg":"token EYJ is fine"})", "token EYJ is fine"},
      {"80 characters", R"({"msg":")" + std::string(80, 'x') + R"("})", std::string(80, 'x')},
      {"81 characters", R"({"msg":")" + std::string(81, 'x') + R"("})", std::nullopt},
      {"80 Chinese characters",
       R"({"msg":")" +
           [] {
             // Each of these characters takes three bytes in UTF-8, so the text is 240 bytes long
             // and still passes: the limit counts characters, not bytes.
             std::string s;
             for (int i = 0; i < 80; ++i) s += "错";
             return s;
           }() +
           R"("})",
       [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "错";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(short_message(c.text, none), c.want);
  }
  // A known secret costs only itself; the rest of the message is still shown.
  EXPECT_EQ(short_message(R"({"msg":"key k-12345678 bad"})", {"k-12345678"}), "key *** bad");
}

TEST(ModelFailure, Table) {
  // Starts with "sk-" on purpose: scrubbing has to come before the check for credentials. Then
  // "key sk-provider-key-1 invalid" becomes "key *** invalid", while the unlisted key in a later
  // row still has its prefix and leads to the general text.
  const Secrets secrets{"sk-provider-key-1"};
  // A missing status stands for a failure without an HTTP status; the body is still read then. The
  // second value of the wanted event says whether the settings are offered, and rows without it
  // expect the default.
  struct Case {
    const char* name;
    std::optional<long> status;
    std::string body;
    bool official;
    event::Failed want;
  };
  // 401 and 403 are settled before the body is read. The credits word then beats the provider's
  // own 402 text, but "insufficient", in any case, goes by whose model it is: credits for the
  // official one, the account for a provider. A message from the body is used only when none of
  // these rules apply.
  const Case cases[] = {
      {"401 of the official model: the token", 401, "", true, {"Tovix Token 无效或已过期", true}},
      {"403 of a provider: its key, whatever the body",
       403,
       "积分",
       false,
       {"模型提供商拒绝了密钥，请在 Tovix 里检查后重新同步", true}},
      {"402 of a provider: its account", 402, "", false, {"模型提供商拒绝了请求，请检查账户额度"}},
      {"402 of the official model: credits", 402, "", true, {"Tovix 积分不足，补充后再试"}},
      {"the credits word from a provider: credits", 402, "积分不足", false, {"Tovix 积分不足，补充后再试"}},
      {"insufficient from a provider: its account",
       std::nullopt,
       "Insufficient balance",
       false,
       {"模型提供商拒绝了请求，请检查账户额度"}},
      {"insufficient from the official model: credits",
       std::nullopt,
       "insufficient quota",
       true,
       {"Tovix 积分不足，补充后再试"}},
      {"429: too many requests", 429, R"({"msg":"x"})", false, {"请求太频繁或额度用尽，稍后再试"}},
      {"a server error", 503, "", false, {"模型服务暂时不可用（503），稍后再试"}},
      {"the reply's own message",
       400,
       R"({"error":{"message":"bad model name"}})",
       false,
       {"bad model name"}},
      {"a known secret scrubbed",
       400,
       R"({"error":{"message":"key sk-provider-key-1 invalid"}})",
       false,
       {"key *** invalid"}},
      {"an unknown key-like text: the general text",
       400,
       R"({"error":{"message":"key sk-unlisted invalid"}})",
       false,
       {"模型请求失败"}},
      {"no status and no JSON: the general text", std::nullopt, "connection reset", false, {"模型请求失败"}},
      // A provider's own words offer the settings when they name a credential, case and all.
      {"a message naming the API Key",
       400,
       R"({"error":{"message":"Invalid API Key"}})",
       false,
       {"Invalid API Key", true}},
      {"a message naming the 密钥", std::nullopt, R"({"msg":"密钥已停用"})", false, {"密钥已停用", true}},
      {"a message naming a Token", 400, R"({"message":"Token expired"})", true, {"Token expired", true}},
      {"lower-case token is no credential",
       400,
       R"({"message":"too many tokens"})",
       false,
       {"too many tokens"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fields are compared on their own, so a failure tells whether the text or the offer of
    // settings is wrong.
    const event::Failed got = model_failure(c.status, c.body, secrets, c.official);
    EXPECT_EQ(got.text, c.want.text);
    EXPECT_EQ(got.open_settings, c.want.open_settings);
  }
}

}  // namespace
}  // namespace qv::ai::http
