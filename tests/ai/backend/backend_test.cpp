/*
 * Runs whole model calls against scripted fake servers and checks the returned Completion or
 * Failed, the events sent on the way and the requests that arrived. The fixture points the service
 * endpoints at its fake, so a test first scripts a route, then uses call(), which builds a Turn,
 * runs complete() and drains the event channel. Third-party models also need a key stored in the
 * shared configuration state, except where fetching that key is the point. One test passes
 * hand-made client errors straight to friendly(), with no server, to pin the texts users see.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ai/backend/backend.h"
#include "ai/config/store.h"
#include "ai/job/events.h"
#include "core/text.h"
#include "fakes/gateway_sync.h"
#include "fakes/provider_fakes.h"
#include "fakes/test_cert.h"
#include "support/temp_home.h"

namespace qv::ai {
namespace event {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Failed. Moved elsewhere, failed comparisons would fall back to the generic printing.
void PrintTo(const Failed& f, std::ostream* os) { *os << describe(f); }
}  // namespace event

namespace backend {
namespace {

using namespace std::chrono_literals;
namespace pf = qv::test::providers;
using client::Json;
using test::Chunk;
using test::FakeServices;

// The spaces around the token are deliberate: the header checks expect it without them, so a call
// that stopped trimming its token would fail.
constexpr const char* kToken = "  user-token-abcdef  ";
constexpr const char* kKey = "sk-provider-key-0123456789";

config::RuntimeModel managed(std::string id = "tovix-flash") { return {config::Official{std::move(id)}}; }

// The id is also the name under which set_key stores the API key, so a test that wants the key
// found must give both the same string.
config::RuntimeModel provider(std::string id, std::string sdk, std::string base_url) {
  return {config::ThirdParty{std::move(id), std::move(sdk), std::move(base_url), "model-x", "P · X", true}};
}

// The temporary from lock_state() lives until the end of the statement, so the key is written
// while it is held. A key already stored for this provider is replaced.
void set_key(const std::string& provider_id, std::string key) {
  config::lock_state()->keys[provider_id] = std::move(key);
}

// Members are built in declaration order: the temporary home exists before the fake server, and
// both exist before the constructor body redirects the endpoints. They go away in reverse, so the
// home outlives the server.
class Backend : public ::testing::Test {
 protected:
  Backend() { fake_.use_as_endpoints(); }

  struct Call {
    std::expected<Completion, event::Failed> result;
    std::vector<Event> events;
  };

  // Runs one turn to its end on the calling thread. Nobody reads the channel meanwhile, so the
  // events wait in it until the call is over. The token is handed on untrimmed, and limits_ is
  // read on each call, so a table test can change it between rows.
  Call call(const config::RuntimeModel& model, std::vector<Msg> messages = {msg::User{"解释 SSE"}},
            bool tools = false, std::string_view token = kToken) {
    auto [tx, rx] = event_channel();
    Turn turn{"system text", std::move(messages), tools, model, token, tx, limits_};
    Call c{complete(turn), {}};
    // The sender is closed before draining, so what is collected is the full list of events for
    // this call.
    tx.close();
    c.events = rx.drain();
    return c;
  }

  static std::string deltas(const std::vector<Event>& evs) {
    std::string s;
    for (const auto& e : evs)
      if (const auto* d = std::get_if<event::Delta>(&e)) s += d->text;
    return s;
  }

  test::TempHome home_;
  FakeServices fake_;
  ReadLimits limits_;  // of every call
};

TEST_F(Backend, ManagedModelGoesToTheGatewayWithTheSessionHeader) {
  // An Answer lists the text pieces, the tool calls, the reasoning and the stop reason in that
  // order; the last is left unset here.
  fake_.on("POST", pf::kGatewayChatPath,
           pf::sse(fake_, pf::openai_answer(
                              {{"答", "案"}, {{"call_1", "search_web", R"({"query":"q"})"}}, "想", {}})));
  // An earlier round of question, tool call and tool result. The system text takes index 0 in the
  // request, so these three become messages 1, 2 and 3, which is where the body checks look.
  std::vector<Msg> history = {
      msg::User{"解释 SSE"},
      msg::Assistant{"", {{"c0", "search_notes", "not json", std::nullopt}}, "earlier thought"},
      msg::Tool{{{"c0", "search_notes", "没有找到相关结果"}}},
  };
  auto c = call(managed("tovix-pro"), history, true);

  ASSERT_TRUE(c.result) << c.result.error().text;
  EXPECT_EQ(c.result->text, "答案");
  ASSERT_EQ(c.result->calls.size(), 1u);
  EXPECT_EQ(c.result->calls[0], (FnCall{"call_1", "search_web", R"({"query":"q"})", std::nullopt}));
  EXPECT_EQ(c.result->reasoning, "想");
  EXPECT_FALSE(c.result->cut);
  // Reasoning shows up as one Thinking event without its text, ahead of one Delta per text piece.
  // The tool call raises no event and is found only in the result.
  EXPECT_EQ(c.events, (std::vector<Event>{event::Thinking{}, event::Delta{"答"}, event::Delta{"案"}}));

  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, pf::kGatewayChatPath);
  EXPECT_EQ(reqs[0].header("tovix-session"), "user-token-abcdef");
  // The session header is the only credential for the gateway; the token must not be sent a second
  // time as a bearer token.
  EXPECT_FALSE(reqs[0].header("Authorization"));
  Json body = reqs[0].json();
  EXPECT_EQ(body["model"], "tovix-pro");
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_EQ(body["messages"][0]["content"], "system text");
  EXPECT_EQ(body["messages"][2]["tool_calls"][0]["function"]["arguments"], "{}");  // not JSON: replayed as {}
  EXPECT_EQ(body["messages"][2]["reasoning_content"], "earlier thought");
  EXPECT_EQ(body["messages"][3]["content"], "没有找到相关结果");
  // The comparison is on the dumped text, so wording, tool order and key order all count. The
  // expected keys are not in alphabetical order, which means Json has to keep insertion order for
  // this to match.
  EXPECT_EQ(
      body["tools"].dump(),
      R"([{"type":"function","function":{"name":"search_web","description":"搜索网页，补充术语、专有名词或时效信息。query 要短。",)"
      R"("parameters":{"type":"object","properties":{"query":{"type":"string","description":"搜索词，尽量短"}},"required":["query"]}}},)"
      R"({"type":"function","function":{"name":"search_notes","description":"在用户的 Tovix 笔记里检索相关片段。query 要短。",)"
      R"("parameters":{"type":"object","properties":{"query":{"type":"string","description":"搜索词，尽量短"}},"required":["query"]}}}])");
}

// The key has to be missing altogether; an empty tools array would fail this too.
TEST_F(Backend, WithoutToolsNoDefinitionsAreSent) {
  fake_.on("POST", pf::kGatewayChatPath, pf::sse(fake_, pf::openai_answer({{"ok"}, {}, {}, {}})));
  ASSERT_TRUE(call(managed()).result);
  EXPECT_FALSE(fake_.requests().at(0).json().contains("tools"));
}

TEST_F(Backend, TargetFailures) {
  // A key is stored so that the address is the only thing wrong with this provider; otherwise the
  // row could fail over the missing key instead.
  set_key("p-nokey-url", kKey);
  struct Case {
    const char* name;
    config::RuntimeModel model;
    std::string token;
    event::Failed failure;
  };
  // U+3000 is the ideographic space, so trimming has to go beyond ASCII blanks for the first row's
  // token to count as missing.
  const std::vector<Case> cases = {
      {"managed model without a token", managed(), " \u3000 ", {"还没有配置 Tovix Token", true}},
      {"provider with a bad address",
       provider("p-nokey-url", "openai", "ftp://example.com"),
       kToken,
       {"这个模型的接口地址无效", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = target_for(c.model, c.token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.failure);
    // The same failure must come out of the whole call unchanged, not only out of target_for.
    EXPECT_EQ(call(c.model, {msg::User{"q"}}, false, c.token).result, std::unexpected(c.failure));
  }
  // Both problems are found before anything is sent, so the fake must have seen no request from
  // either row.
  EXPECT_TRUE(fake_.requests().empty());
}

// Each SDK kind picks its adapter; "Anthropic" with a capital A is not Anthropic.
TEST_F(Backend, ProviderModelsUseTheirAdapterAndKey) {
  // The answer field is a plain function pointer, which lets each row pair a path with the fake
  // that writes that wire format.
  struct Case {
    const char* sdk;
    std::string path;
    std::vector<Chunk> (*answer)(const pf::Answer&);
    const char* header;
    std::string value;
  };
  // The base address given to these models is the bare server address, so the version segment in
  // each expected path has to be added by the code under test.
  const std::vector<Case> cases = {
      {"openai", "/v1/chat/completions", pf::openai_answer, "Authorization", std::string("Bearer ") + kKey},
      {"anthropic", "/v1/messages", pf::anthropic_answer, "x-api-key", kKey},
      {"generative", "/v1beta/models/model-x:streamGenerateContent", pf::gemini_answer, "x-goog-api-key",
       kKey},
      {"Anthropic", "/v1/chat/completions", pf::openai_answer, "Authorization",
       std::string("Bearer ") + kKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sdk);
    // The fake is shared by all rows, and each row expects exactly one request, so the record of
    // the previous row has to go first.
    fake_.clear_requests();
    // Each row has its own provider id, so it cannot pass on a key stored for an earlier row.
    const std::string id = std::string("prov-") + c.sdk;
    set_key(id, kKey);
    fake_.on(
        "POST", c.path,
        pf::sse(fake_,
                c.answer({{"hi ", "there"}, {{"t1", "search_notes", R"({"query":"笔记"})"}}, "hmm", {}})));
    auto r = call(provider(id, c.sdk, fake_.url()), {msg::User{"q"}}, true);
    ASSERT_TRUE(r.result) << r.result.error().text;
    EXPECT_EQ(r.result->text, "hi there");
    ASSERT_EQ(r.result->calls.size(), 1u);
    EXPECT_EQ(r.result->calls[0].name, "search_notes");
    EXPECT_EQ(r.result->calls[0].arguments, R"({"query":"笔记"})");
    EXPECT_EQ(r.result->reasoning, "hmm");
    EXPECT_FALSE(r.result->cut);
    auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, c.path);
    EXPECT_EQ(reqs[0].header(c.header), c.value);
    // call() hands the user token over for these models as well, so this checks that it is not
    // forwarded to a third-party server.
    EXPECT_FALSE(reqs[0].header("tovix-session"));
  }
}

// A call the model made with arguments that were not JSON goes back to every
// adapter with {} as its arguments.
TEST_F(Backend, ArgumentsThatWereNotJsonAreReplayedAsAnEmptyObject) {
  const struct {
    const char* sdk;
    std::string path;
    std::vector<Chunk> (*answer)(const pf::Answer&);
  } cases[] = {
      {"openai", "/v1/chat/completions", pf::openai_answer},
      {"anthropic", "/v1/messages", pf::anthropic_answer},
      {"generative", "/v1beta/models/model-x:streamGenerateContent", pf::gemini_answer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sdk);
    fake_.clear_requests();
    const std::string id = std::string("prov-") + c.sdk;
    set_key(id, kKey);
    fake_.on("POST", c.path, pf::sse(fake_, c.answer({{"ok"}, {}, {}, {}})));
    // As the call was captured: its text kept as a JSON string.
    const std::vector<Msg> history = {
        msg::User{"q"},
        msg::Assistant{"", {{"c0", "search_notes", R"("not json")", std::nullopt}}, std::nullopt},
        msg::Tool{{{"c0", "search_notes", "r"}}},
    };
    ASSERT_TRUE(call(provider(id, c.sdk, fake_.url()), history, true).result);
    const std::string body = fake_.requests().at(0).body;
    // The raw body is searched because each format puts the arguments in a different field; this
    // one check covers all three.
    EXPECT_EQ(body.find("not json"), std::string::npos) << body;
    // Only this format is checked for the exact place. It carries arguments as JSON text, so the
    // empty object appears as the string "{}".
    if (std::string(c.sdk) == "openai") {
      EXPECT_EQ(fake_.requests()[0].json()["messages"][2]["tool_calls"][0]["function"]["arguments"], "{}");
    }
  }
}

// A provider model without its key fetches the configuration once, then goes on
// with the key the sync brought, or fails when it brought none.
TEST_F(Backend, MissingKeyIsFetchedByOneFullSync) {
  // Builds a synced account with one enabled provider and one model that belongs to it. Without a
  // key the apiKey field is left out, not sent as null.
  auto account = [&](const char* id, std::optional<std::string> key) {
    Json p{{"id", id},
           {"name", "Fetched"},
           {"sdkProviderId", "openai"},
           {"baseUrl", fake_.url()},
           {"enabled", true}};
    if (key) p["apiKey"] = *key;
    Json m{{"id", std::string("m-") + id}, {"providerId", id}, {"modelId", "model-x"}, {"enabled", true}};
    return test::SyncAccount{Json{{"providers", Json::array({p})},
                                  {"models", Json::array({m})},
                                  {"configs", Json::array()},
                                  {"serverTime", "2026-03-01T08:05:09Z"}},
                             std::nullopt};
  };
  // Set once for both rows: clear_requests() in the loop drops the recorded requests but leaves
  // the routes in place.
  fake_.on("POST", pf::kOpenAiPath, pf::sse(fake_, pf::openai_answer({{"fetched"}, {}, {}, {}})));
  // The account is filed under the trimmed token, since the blanks around kToken are removed
  // before it is sent.
  const std::string token = std::string(text::trim(kToken));
  struct Case {
    const char* id;
    std::optional<std::string> key;
    std::expected<std::string, event::Failed> result;
  };
  const std::vector<Case> cases = {
      {"kf-with-key", std::string("sk-fetched-0123456789"), "fetched"},
      {"kf-without-key", std::nullopt,
       std::unexpected(event::Failed{"这个模型还没有 API Key，请在 Tovix 里填写后重新同步", true})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fake_.clear_requests();
    fake_.on("POST", "/api/openapi/ai/config/sync", test::sync_handler({{token, account(c.id, c.key)}}));
    // No key is stored for this id beforehand, so the one checked in the Authorization header can
    // only come from the sync.
    auto r = call(provider(c.id, "openai", fake_.url()));
    ASSERT_FALSE(r.events.empty());
    // The notice has to be the first event, so that the user learns about the extra wait before
    // any of the answer appears.
    EXPECT_EQ(r.events[0], Event(event::Status{"正在从 Tovix 取回模型密钥…"}));
    EXPECT_EQ(fake_.requests_to("/api/openapi/ai/config/sync").size(), 1u);
    EXPECT_EQ(fake_.requests_to("/api/openapi/ai/config/sync").at(0).json(), Json::object());  // a full sync
    if (c.result) {
      ASSERT_TRUE(r.result) << r.result.error().text;
      EXPECT_EQ(r.result->text, *c.result);
      EXPECT_EQ(fake_.requests_to(pf::kOpenAiPath).at(0).header("Authorization"), "Bearer " + *c.key);
    } else {
      EXPECT_EQ(r.result, std::unexpected(c.result.error()));
      // When the sync brings no key the call stops there, and the provider must not be contacted
      // without credentials.
      EXPECT_TRUE(fake_.requests_to(pf::kOpenAiPath).empty());
    }
  }
}

// How a stream's ending turns into a result.
TEST_F(Backend, StreamEndings) {
  auto text = [](const char* t) { return Chunk{pf::openai_chunk({{"content", t}})}; };
  // role carries an empty content field and start carries none. The silent rows show that this
  // alone decides which of the two time-out texts the user gets.
  const Chunk role{pf::openai_chunk({{"role", "assistant"}, {"content", ""}})};
  const Chunk start{pf::openai_chunk({{"role", "assistant"}})};
  const Chunk thought{pf::openai_chunk({{"reasoning_content", "…"}})};
  using R = std::expected<Completion, event::Failed>;
  // Expected values are text only, with no calls and no reasoning, so a stream that produced
  // either of them would fail the comparison.
  auto done = [](std::string t, bool cut) { return R(Completion{std::move(t), {}, std::nullopt, cut}); };
  auto fails = [](const char* text) { return R(std::unexpected(event::Failed{text})); };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    pf::Ending ending;
    R result;
  };
  // Text that arrived survives a dropped or silent connection and is marked as cut, while the same
  // ending without text is a failure. A plain close after text counts as complete even without a
  // finishing chunk. An error object outweighs the text: "half" followed by one yields only the
  // server's message.
  const std::vector<Case> cases = {
      {"finish length",
       {text("so "), text("far"), {pf::openai_chunk(Json::object(), "length")}, {pf::openai_done()}},
       pf::Ending::Close,
       done("so far", true)},
      {"finish stop",
       {text("all"), {pf::openai_chunk(Json::object(), "stop")}, {pf::openai_done()}},
       pf::Ending::Close,
       done("all", false)},
      {"closed without end, text", {text("part")}, pf::Ending::Close, done("part", false)},
      {"closed without end, nothing", {role}, pf::Ending::Close, fails("模型没有返回内容")},
      {"connection stops after text", {text("part")}, pf::Ending::Drop, done("part", true)},
      {"connection stops before text", {role}, pf::Ending::Drop, fails("模型连接中断，稍后再试")},
      {"silent after start",
       {start, {pf::comment()}},
       pf::Ending::Silent,
       fails("模型太久没有响应，稍后再试")},
      // Servers open with an empty text: the answer has begun, so the longer limit holds.
      {"silent after an empty text", {role}, pf::Ending::Silent, fails("模型响应中断，稍后再试")},
      {"silent after reasoning", {role, thought}, pf::Ending::Silent, fails("模型响应中断，稍后再试")},
      {"silent after text", {role, text("half")}, pf::Ending::Silent, done("half", true)},
      {"error object after text",
       {text("half"), {"data: {\"error\":{\"message\":\"upstream overloaded\"}}\n\n"}},
       pf::Ending::Close,
       fails("upstream overloaded")},
  };
  // limits_ is set anew for every row, so the short limits of a silent row do not carry over to
  // the next. In those rows 1 s applies until the answer has begun and 1200 ms after that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Short limits only where the stream goes silent; the rest must never time out.
    limits_ = c.ending == pf::Ending::Silent ? ReadLimits{1s, 1200ms} : ReadLimits{};
    fake_.on("POST", pf::kGatewayChatPath, pf::sse(fake_, c.chunks, c.ending));
    EXPECT_EQ(call(managed()).result, c.result);
  }
}

TEST_F(Backend, StatusAndTransportFailures) {
  struct Case {
    const char* name;
    FakeServices::Handler handler;
    event::Failed failure;
  };
  // The 429 and 502 rows replace the server's words with a fixed text, while a 400 passes its
  // message on. "bad session user-token-abcdef" becomes "bad session ***", which no longer
  // contains the word token, so the flag is not set; "Token expired" does set it.
  const std::vector<Case> cases = {
      {"401", FakeServices::json(401, {{"error", {{"message", "bad"}}}}), {"Tovix Token 无效或已过期", true}},
      {"429",
       FakeServices::json(429, {{"error", {{"message", "slow down"}}}}),
       {"请求太频繁或额度用尽，稍后再试"}},
      {"502", FakeServices::text(502, "bad gateway"), {"模型服务暂时不可用（502），稍后再试"}},
      // The token echoed back is scrubbed before the message is judged.
      {"400 echoing the token",
       FakeServices::json(400, {{"error", {{"message", "bad session user-token-abcdef"}}}}),
       {"bad session ***"}},
      {"400 naming the token",
       FakeServices::json(400, {{"error", {{"message", "Token expired"}}}}),
       {"Token expired", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.on("POST", pf::kGatewayChatPath, c.handler);
    EXPECT_EQ(call(managed()).result, std::unexpected(c.failure));
  }
  // A server is started only to learn a port; leaving the inner scope destroys it, so nothing
  // answers there.
  int port;
  {
    FakeServices gone;
    port = gone.port();
  }
  // This replaces the endpoints the fixture had set, so it has to come after the rows above, which
  // still need fake_.
  set_endpoints(Endpoints{"http://127.0.0.1:" + std::to_string(port), "", "", ""});
  // A connection that cannot be made gets the same text as a time-out.
  EXPECT_EQ(call(managed()).result, std::unexpected(event::Failed{"网络超时，稍后再试"}));
}

// A provider the machine cannot reach for a reason the user can act on: the
// fixed text, then that reason.
TEST_F(Backend, TransportFailuresNameTheirCause) {
  // The certificate is created on the spot, so the system trusts no issuer for it and the TLS
  // handshake with this server has to fail.
  const auto cert = test::make_test_cert(home_.root() / "tls");
  FakeServices untrusted(cert.cert, cert.key);
  struct Case {
    const char* name;
    std::string base_url;
    std::string failure;
  };
  // The .test domain is reserved, so the first host has no public DNS record. The two causes also
  // differ in their fixed part: a name that is not found reads as a time-out, a rejected
  // certificate as no network.
  const Case cases[] = {
      {"a provider host that is not found", "https://api.no-such-provider.test/v1",
       "网络超时，稍后再试（找不到服务器 api.no-such-provider.test）"},
      {"an untrusted certificate", untrusted.url() + "/v1",
       "网络不可用，稍后再试（127.0.0.1 的证书不受信任）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_key("p-cause", kKey);
    EXPECT_EQ(call(provider("p-cause", "openai", c.base_url)).result,
              std::unexpected(event::Failed{c.failure}));
  }
}

// Passing the size bound is a failure even though text has arrived, unlike a dropped connection,
// which keeps its text as a cut answer.
TEST_F(Backend, EndlessAnswerEndsWithTheModelFailureText) {
  std::string events;
  // A thousand events go into each repeated block, so the default bound is reached in fewer
  // writes.
  for (int i = 0; i < 1000; ++i) events += pf::openai_chunk({{"content", "y"}});
  fake_.on("POST", pf::kGatewayChatPath, pf::endless({}, events));
  EXPECT_EQ(call(managed()).result, std::unexpected(event::Failed{"模型请求失败"}));
}

TEST(BackendFriendly, OtherAndStreamErrors) {
  const std::vector<std::string> secrets = {kKey};
  auto other = [&](std::string text) {
    client::Error e;
    e.text = std::move(text);
    return friendly(e, secrets, false).text;
  };
  // Eighty characters is the longest message shown as it is; one more, and the general text takes
  // its place.
  const std::string eighty(80, 'x');
  EXPECT_EQ(other(eighty), eighty);
  EXPECT_EQ(other(eighty + "x"), "模型请求失败");
  // Characters are counted, not bytes: 70 letters and 7 Chinese characters make 77 characters but
  // 91 bytes in UTF-8, and the message still passes.
  EXPECT_EQ(other(std::string(80, 'z').substr(0, 70) + "中文字符也按字"),
            std::string(70, 'z') + "中文字符也按字");
  // This text is well under 80 characters, so the secret inside it is what makes it fall back to
  // the general text.
  EXPECT_EQ(other(std::string("bad key ") + kKey), "模型请求失败");

  // A broken stream is a time-out by the client's flag, whatever its cause text says.
  auto stream = [&](std::string text, bool timeout) {
    client::Error e;
    e.kind = client::Error::Kind::Stream;
    e.text = std::move(text);
    e.timeout = timeout;
    return friendly(e, secrets, false).text;
  };
  EXPECT_EQ(stream("read timeout while waiting for more events", true), "网络超时，稍后再试");
  EXPECT_EQ(stream("connection lost: timeout in the proxy's words", false), "模型连接中断，稍后再试");
  EXPECT_EQ(stream("connection reset", false), "模型连接中断，稍后再试");

  client::Error too_large;
  too_large.kind = client::Error::Kind::TooLarge;
  too_large.text = "the reply passed its bound";
  // The cause is short enough to be shown, yet this kind always gets the general text, so the kind
  // is judged before the length.
  EXPECT_EQ(friendly(too_large, secrets, false), event::Failed{"模型请求失败"});

  client::Error client_err;
  client_err.kind = client::Error::Kind::HttpClient;
  EXPECT_EQ(friendly(client_err, secrets, false), event::Failed{"网络不可用，稍后再试"});
  client_err.timeout = true;
  EXPECT_EQ(friendly(client_err, secrets, false), event::Failed{"网络超时，稍后再试"});

  client::Error provider_err;
  provider_err.kind = client::Error::Kind::Provider;
  provider_err.value = Json{{"error", {{"message", "insufficient balance"}}}};
  // The last argument chooses whose account the user is told to look at: false names the model
  // provider, true the Tovix credits. The provider's own message is not shown in either case.
  EXPECT_EQ(friendly(provider_err, secrets, false), event::Failed{"模型提供商拒绝了请求，请检查账户额度"});
  EXPECT_EQ(friendly(provider_err, secrets, true), event::Failed{"Tovix 积分不足，补充后再试"});
}

// The server sends one piece and then goes silent, so the abort is what has to end the call. A
// time-out after that piece would give a cut Completion instead of the bare Failed expected here.
TEST_F(Backend, AbortEndsTheCallAtOnceWithNothingMore) {
  fake_.on("POST", pf::kGatewayChatPath,
           pf::sse(fake_, {{pf::openai_chunk({{"content", "first"}})}}, pf::Ending::Silent));
  auto [tx, rx] = event_channel();
  const auto model = managed();
  std::stop_source abort;
  // complete() blocks the test's own thread, so watching the events and aborting need a second
  // one. rx is a structured binding, and the named capture avoids depending on the compiler's
  // support for capturing those directly.
  std::jthread aborter([&, &rx = rx] {
    // Abort as soon as the first piece of text is out.
    while (auto ev = rx.recv()) {
      if (std::holds_alternative<event::Delta>(*ev)) break;
    }
    abort.request_stop();
  });
  Turn turn{"s", {msg::User{"q"}}, false, model, kToken, tx};
  const auto started = std::chrono::steady_clock::now();
  auto r = complete(turn, abort.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(r, std::unexpected(event::Failed{}));
  // The helper thread reads from rx too, so it has to be finished before this thread drains the
  // channel.
  aborter.join();
  tx.close();
  // The helper stopped reading at the first Delta, so anything sent after the abort would still be
  // in the channel and show up here.
  EXPECT_TRUE(rx.drain().empty());
}

}  // namespace
}  // namespace backend
}  // namespace qv::ai
