#include "tovix/tovix.h"
#include "support/cli_run.h"

#include <gtest/gtest.h>

#include "app/cli.h"
#include "core/text.h"
#include "fakes/defaults.h"
#include "fakes/fake_services.h"
#include "support/hidden_secret.h"
#include "support/temp_home.h"

namespace qv::tovix {
namespace {

using namespace std::chrono_literals;
using test::FakeServices;

constexpr const char* kToken = "tovix-token-1234";

struct NoteService : ::testing::Test {
  FakeServices fake;
  NoteService() { fake.use_as_endpoints(); }
  void reply(const std::string& method, const std::string& path, int status, std::string body) {
    fake.on(method, "/api/openapi" + path, FakeServices::text(status, std::move(body), "application/json"));
  }
};

std::string message(const Result<void>& r) { return r ? "ok" : r.error().message(); }
template <class T>
std::string message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

TEST_F(NoteService, TokenCheckRequest) {
  reply("POST", "/search", 200, R"({"code":"000000","msg":"ok","data":[]})");
  EXPECT_TRUE(verify_token(std::string(" ") + kToken + "\n"));
  const auto seen = fake.requests_to("/api/openapi/search");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), kToken);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"keywords":["quorvane"],"limit":1})");

  EXPECT_EQ(message(verify_token(" \u3000 ")), "还没有配置 Tovix Token");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(NoteService, RepliesAndStatusesOfAPost) {
  struct Case {
    const char* name;
    int status;
    std::string body, want;
  };
  const Case cases[] = {
      {"data", 200, R"({"data":{"x":1}})", "ok"},
      {"no code and no data", 200, R"({"msg":"no data"})", "ok"},
      {"a code that is no string counts as none", 200, R"({"code":0})", "ok"},
      {"code 000001 is the token", 200, R"({"code":"000001","msg":"whatever"})", "Tovix Token 无效或已过期"},
      {"another code with an empty message", 200, R"({"code":"100002","msg":""})", "请求失败（100002）"},
      {"another code: its message and the code", 200, R"({"code":"100002","msg":"配额已满"})",
       "配额已满（100002）"},
      {"401 is the token", 401, "", "Tovix Token 无效或已过期"},
      {"403 is the token, whatever the body", 403, R"({"code":"000000"})", "Tovix Token 无效或已过期"},
      {"404 is unsupported", 404, "", "Tovix 服务端还不支持这个功能"},
      {"error status, not JSON", 500, "<html>oops</html>", "请求失败（500）"},
      {"error status with a message", 502, R"({"msg":"网关坏了"})", "网关坏了"},
      {"error status with a code and a message", 500, R"({"code":"123456","msg":"内部错误"})",
       "内部错误（123456）"},
      {"error status with a code alone", 500, R"({"code":"123456"})", "请求失败（123456）"},
      {"error status with an empty message", 400, R"({"msg":""})", "请求失败（400）"},
      {"error status with an array", 400, R"([1,2])", "请求失败（400）"},
      {"the token scrubbed from a coded message", 200,
       R"({"code":"100003","msg":"token tovix-token-1234 unknown"})", "token *** unknown（100003）"},
      {"the token scrubbed from an error status message", 500, R"({"msg":"token tovix-token-1234 unknown"})",
       "token *** unknown"},
      {"the token as the code", 200, R"({"code":"tovix-token-1234","msg":"x"})", "x（***）"},
      {"the token split by a control character as the code", 200,
       R"({"code":"tovix-token-\u00011234","msg":"x"})", "x（***）"},
      {"a long message is cut", 500, R"({"msg":")" + std::string(300, 'm') + R"("})",
       std::string(200, 'm') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply("POST", "/search", c.status, c.body);
    EXPECT_EQ(message(verify_token(kToken)), c.want);
  }
  for (const std::string& bad : {std::string("not json"), std::string(),
                                 R"({"data":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}"}) {
    reply("POST", "/search", 200, bad);
    EXPECT_TRUE(message(verify_token(kToken)).starts_with("Failed to read JSON: ")) << bad.substr(0, 20);
  }
  // The parser quotes what it last read: the token in a broken reply is scrubbed there too.
  reply("POST", "/search", 200, R"({"code":"x )" + std::string(kToken) + " y");
  const std::string broken = message(verify_token(kToken));
  EXPECT_TRUE(broken.starts_with("Failed to read JSON: ")) << broken;
  EXPECT_EQ(broken.find(kToken), std::string::npos) << broken;
  EXPECT_NE(broken.find("***"), std::string::npos) << broken;
  reply("POST", "/search", 200, R"({"code":"x )" + test::split_secret(kToken, "\u2060", true) + " y");
  const std::string split = message(verify_token(kToken));
  EXPECT_LT(test::longest_secret_run(split, kToken), 8u) << split;
}

// The token check's line (the settings window's "测试连接") never shows the
// token in a form that still reads as it.
TEST_F(NoteService, ATokenInAnotherFormIsNeverShownByTheTokenCheck) {
  for (const auto& d : test::disguises()) {
    const std::string echoed = test::disguised(kToken, d);
    struct Case {
      const char* name;
      int status;
      Json body;
    };
    const Case cases[] = {
        {"as the message of a code", 200, Json{{"code", "100003"}, {"msg", "token " + echoed + " unknown"}}},
        {"as the message of an error status", 502, Json{{"msg", "token " + echoed + " unknown"}}},
        {"as the code", 200, Json{{"code", echoed}, {"msg", "x"}}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << d.name);
      reply("POST", "/search", c.status, c.body.dump());
      const std::string shown = message(verify_token(kToken));
      EXPECT_LT(test::longest_disguised_run(shown, kToken, d), 8u) << shown;
    }
  }
}

// The service's messages are shown, but never the user's token: not when
// characters that show as nothing split it, and not what looks like another
// credential.
TEST_F(NoteService, ATokenSplitByInvisibleCharactersIsNeverShown) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJ1c2VySWQiOjQyfQ.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg";
  for (const std::string& mark : test::invisible_characters()) {
    for (const bool everywhere : {false, true}) {
      const std::string split = test::split_secret(jwt, mark, everywhere);
      struct Case {
        const char* name;
        int status;
        Json body;
      };
      const Case cases[] = {
          {"as the message of a code", 200, Json{{"code", "100003"}, {"msg", "token " + split}}},
          {"as the message of an error status", 502, Json{{"msg", "token " + split}}},
          {"as the code", 200, Json{{"code", split}, {"msg", "x"}}},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", split by U+" << std::hex
                                        << static_cast<std::uint32_t>(text::to_u32(mark).front())
                                        << (everywhere ? " everywhere" : " once"));
        reply("POST", "/search", c.status, c.body.dump());
        const std::string shown = message(verify_token(jwt));
        EXPECT_LT(test::longest_secret_run(shown, jwt), 8u) << shown;
      }
    }
  }
  struct Case {
    const char* name;
    int status;
    std::string body, want;
  };
  const Case cases[] = {
      {"another JSON Web Token in a coded message", 200, R"({"code":"100003","msg":"use eyJzdWIiOjF9"})",
       "请求失败（100003）"},
      {"a key in an error status message", 500, R"({"msg":"key s\u200bk-abc leaked"})", "请求失败（500）"},
      {"a scheme word and a space", 400, R"({"msg":"send Bearer xyz"})", "请求失败（400）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply("POST", "/search", c.status, c.body);
    EXPECT_EQ(message(verify_token(kToken)), c.want);
  }
}

TEST_F(NoteService, NoReply) {
  fake.on("POST", "/api/openapi/search", FakeServices::drop());
  EXPECT_TRUE(message(verify_token(kToken)).starts_with("网络不可用：")) << message(verify_token(kToken));
  fake.on("POST", "/api/openapi/slow", fake.hang());
  const auto r = post_within("/slow", kToken, Json::object(), 200ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("网络不可用：")) << r.error().message();
  fake.on("GET", "/api/openapi/note/*", FakeServices::drop());
  EXPECT_EQ(message(fetch_note(kToken, "ab12")), "网络不可用");
}

TEST_F(NoteService, FetchNote) {
  reply("GET", "/note/AB-12", 200,
        R"({"code":"000000","data":{"title":" 标题 ","contentMd":"  # 正文\n","text":"plain"}})");
  auto note = fetch_note(kToken, "AB-12");
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_EQ(note->title, "标题");
  EXPECT_EQ(note->body, "# 正文");
  EXPECT_EQ(fake.requests_to("/api/openapi/note/AB-12").at(0).method, "GET");

  reply("GET", "/note/ab", 200,
        R"({"code":"000000","data":{"title":"  ","contentMd":"","text":"  只有文字  "}})");
  note = fetch_note(kToken, "ab");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->title, "笔记");
  EXPECT_EQ(note->body, "只有文字");

  reply("GET", "/note/cd", 200, R"({"code":"000000","data":{"title":"t","contentMd":" ","text":5}})");
  EXPECT_EQ(message(fetch_note(kToken, "cd")), "这篇笔记没有正文");
  reply("GET", "/note/ef", 404, "");
  EXPECT_EQ(message(fetch_note(kToken, "ef")), "没有找到这篇笔记");
  reply("GET", "/note/ef", 403, "");
  EXPECT_EQ(message(fetch_note(kToken, "ef")), "Tovix Token 无效或已过期");

  fake.clear_requests();
  for (const char* id : {"", "ab cd", "ab_cd", "abé", "../x", "ab/cd"}) {
    EXPECT_EQ(message(fetch_note("", id)), "笔记编号无效") << id;
    EXPECT_EQ(message(fetch_note(kToken, id)), "笔记编号无效") << id;
  }
  EXPECT_EQ(message(fetch_note("  ", "ab")), "还没有配置 Tovix Token");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(NoteService, MeetingNote) {
  const Json payload{{"title", "周会"}, {"audio", {{"key", "k1"}}}, {"n", 3}};
  reply("POST", "/voice/meeting", 200, R"({"code":"000000","data":{"noteId":"n-42"}})");
  EXPECT_EQ(create_meeting_note(kToken, payload), "n-42");
  EXPECT_EQ(fake.requests_to("/api/openapi/voice/meeting").at(0).body, payload.dump());

  reply("POST", "/voice/meeting", 200, R"({"code":"000000","data":{"noteId":""}})");
  EXPECT_EQ(create_meeting_note(kToken, payload), "");
  for (const char* bad : {R"({"data":{"noteId":42}})", R"({"data":null})", R"({"data":["n"]})"}) {
    reply("POST", "/voice/meeting", 200, bad);
    const auto note = create_meeting_note(kToken, payload);
    ASSERT_FALSE(note) << bad;
    EXPECT_EQ(note.error().error.message(), "Tovix 返回的结果无效") << bad;
    EXPECT_FALSE(note.error().network) << bad;
  }
}

TEST_F(NoteService, ClipLink) {
  const std::string url = " https://example.com/a?b=1 ";
  reply("POST", "/link-clip/submit", 200, R"({"code":"000000","data":{"status":"failed"}})");
  EXPECT_EQ(message(clip_link(kToken, url)), "剪藏失败： https://example.com/a?b=1 ");
  EXPECT_EQ(fake.requests_to("/api/openapi/link-clip/submit").at(0).json(), (Json{{"url", url}}));
  for (const char* ok :
       {R"({"data":{"status":"FAILED"}})", R"({"data":{"status":"queued"}})", R"({"data":null})"}) {
    reply("POST", "/link-clip/submit", 200, ok);
    EXPECT_TRUE(clip_link(kToken, url)) << ok;
  }
}

std::string b64url(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int n = 0;
  for (unsigned char c : in) {
    bits = (bits << 8) | c;
    n += 8;
    while (n >= 6) out += kAlphabet[(bits >> (n -= 6)) & 63];
  }
  if (n > 0) out += kAlphabet[(bits << (6 - n)) & 63];
  return out;
}

std::string jwt(const std::string& claims) { return "eyJhbGciOiJIUzI1NiJ9." + b64url(claims) + ".sig"; }

TEST(UserId, FromTheTokenPayload) {
  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"number", jwt(R"({"userId":42})"), "42"},
      {"string among other claims", jwt(R"({"userId":"u-7","exp":1})"), "u-7"},
      {"Bearer prefix and white space", "  Bearer " + jwt(R"({"userId":"u-7"})") + " ", "u-7"},
      {"one dot: all after it", "head." + b64url(R"({"userId":9})"), "9"},
      {"padding stripped", "head." + b64url(R"({"userId":9})") + "==.sig", "9"},
      {"empty string", jwt(R"({"userId":""})"), std::nullopt},
      {"null", jwt(R"({"userId":null})"), std::nullopt},
      {"boolean", jwt(R"({"userId":true})"), std::nullopt},
      {"object", jwt(R"({"userId":{}})"), std::nullopt},
      {"no userId", jwt(R"({"user":1})"), std::nullopt},
      {"payload not JSON", jwt("not json"), std::nullopt},
      {"no dots", "no-dots-here", std::nullopt},
      {"payload not base64url", "a.!!!.c", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_id(c.token), c.want);
  }

  // The standard alphabet's "+" and "/" are not base64url.
  for (std::string pad; pad.size() < 3; pad += ' ') {
    const std::string claims = R"({"userId":1,"k":")" + pad + R"(???>>>"})";
    const std::string enc = b64url(claims);
    if (enc.find_first_of("-_") == std::string::npos) continue;
    std::string standard = enc;
    for (char& ch : standard) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    EXPECT_EQ(user_id("h." + enc + ".s"), "1");
    EXPECT_EQ(user_id("h." + standard + ".s"), std::nullopt);
  }
}

test::CliRun run(const std::vector<std::string>& args) { return test::run_entry_captured(args); }

TEST(NoteServiceCli, CheckAndClipAgainstTheFake) {
  test::TempHome home;
  FakeServices fake;
  fake.use_as_endpoints();
  test::add_note_service_defaults(fake);

  test::CliRun r = run({"tovix-check", kToken});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Tovix Token 可用\n");
  r = run({"clip-check", "https://example.com/", kToken});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "已提交剪藏：https://example.com/\n");

  r = run({"tovix-check", "expired"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Tovix Token 无效或已过期\n");
  r = run({"tovix-check"});  // no saved token
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: 还没有配置 Tovix Token\n");
  fake.on("POST", "/api/openapi/link-clip/submit",
          FakeServices::json(200, Json{{"code", "000000"}, {"data", {{"status", "failed"}}}}));
  r = run({"clip-check", "https://example.com/", kToken});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: 剪藏失败：https://example.com/\n");
}

}  // namespace
}  // namespace qv::tovix
