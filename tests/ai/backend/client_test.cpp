/*
 * Drives the streaming chat client against scripted servers and checks both directions: the
 * request built for each wire format and the common events read back. A typical test scripts a
 * route, opens a stream from a Target and a ChatRequest, collects its events with drain() and
 * looks at the last one, an End for a good stream or an Error for a bad one. The providers() table
 * feeds the tests that must hold for each format, so a new format needs a row there and its own
 * branch in the checks that differ by format.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai/backend/client.h"
#include "ai/backend/detail/wire.h"
#include "ai/provider/kinds.h"
#include "fakes/provider_fakes.h"

namespace qv::ai::backend::client {
namespace {

using namespace std::chrono_literals;
namespace pf = qv::test::providers;
using test::Chunk;
using test::FakeServices;

constexpr const char* kKey = "sk-test-key-0123456789";

// The tests read the collected text, reasoning and tool calls from the End event, so all three
// captures are switched on. The request body checks expect the same 4096 as the output limit.
Options capture_all() {
  Options o;
  o.max_tokens = 4096;
  o.capture_text = o.capture_reasoning = o.capture_tool_calls = true;
  return o;
}

// Every event until the stream closes; a stall fails the test instead of hanging.
std::vector<Event> drain(Stream& s) {
  std::vector<Event> out;
  for (;;) {
    // The 10 seconds start afresh for each event, so a long stream passes and only a gap between
    // two events counts as a stall.
    auto next = s.next(10s);
    if (next.status == Stream::Status::Closed) return out;
    if (next.status != Stream::Status::Ready) {
      ADD_FAILURE() << "stream stalled";
      return out;
    }
    out.push_back(std::move(*next.event));
  }
}

// Copies the events of one type in the order they arrived. Because they are copies, it can be
// called directly on the temporary that drain() returns.
template <class T>
std::vector<T> all_of(const std::vector<Event>& evs) {
  std::vector<T> out;
  for (const auto& e : evs)
    if (const auto* x = std::get_if<T>(&e)) out.push_back(*x);
  return out;
}

// Joins the text as it was streamed, so that it can be compared with End::text, which the client
// gathers separately.
std::string joined_text(const std::vector<Event>& evs) {
  std::string s;
  for (const auto& t : all_of<TextChunk>(evs)) s += t.text;
  return s;
}

// One row per wire format; the checks that differ by format read them from
// here, or fail for a format they do not know.
struct Provider {
  const char* name;
  const Format* format;
  // Added to the fake's address to form the Target's base, trailing slash included. The path field
  // is what the format must turn that base into.
  std::string base_path;
  std::string model;
  std::string path;
  std::vector<Chunk> (*answer)(const pf::Answer&);
  const char* key_header;
  std::string key_value;
  const char* output_limit_reason;  // the format's own word for a reply cut at max_tokens
};

// The formats are told apart by address throughout these tests, so each row has to point at the
// same Format object that the client uses. The table is built on first use and then shared.
const std::vector<Provider>& providers() {
  static const std::vector<Provider> p = {
      {"openai", &kOpenAiFormat, "/v1/", "model-1", pf::kOpenAiPath, pf::openai_answer, "Authorization",
       std::string("Bearer ") + kKey, "length"},
      {"anthropic", &kAnthropicFormat, "/v1/", "model-1", pf::kAnthropicPath, pf::anthropic_answer,
       "x-api-key", kKey, "max_tokens"},
      {"gemini", &kGeminiFormat, "/v1beta/", "gem-1", pf::gemini_path("gem-1"), pf::gemini_answer,
       "x-goog-api-key", kKey, "MAX_TOKENS"},
  };
  return p;
}

// The second field of Target takes either a key or a RequestOverride; the explicit std::string
// picks the key.
Target target_for(const Provider& p, const FakeServices& fake) {
  return Target{fake.url() + p.base_path, std::string(kKey), p.format, p.model};
}

// Walks the registered SDK kinds, so a format added there fails here until providers() has a row
// for it. Kinds that share a format need only one row, as the format pointer is what is compared.
TEST(ChatClient, EveryWireFormatHasItsRowHere) {
  for (const auto& kind : provider::kinds()) {
    SCOPED_TRACE(kind.sdk_id);
    EXPECT_TRUE(std::ranges::any_of(providers(), [&](const Provider& p) { return p.format == kind.format; }))
        << "a wire format without its row in providers(): its streams and bodies go unchecked";
  }
}

// A conversation with one finished tool round: a question, the assistant's call c0 and its result.
// The call carries a signature and the turn carries reasoning, so the body checks can see which
// API is sent which: Gemini gets "sig-a", OpenAI gets "thought".
ChatRequest tool_request() {
  Json schema =
      Json::parse(R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})");
  ChatRequest r;
  r.system = "be brief";
  r.messages.push_back({Message::Role::User, "什么是 SSE？", {}, std::nullopt, {}});
  r.messages.push_back(
      {Message::Role::Assistant, "", {{"c0", "search_web", Json{{"query", "sse"}}, "sig-a"}}, "thought", {}});
  r.messages.push_back({Message::Role::Tool, "", {}, std::nullopt, {{"c0", "search_web", "result text"}}});
  r.tools.push_back({"search_web", "web", schema});
  return r;
}

TEST(ChatClient, StreamsEachProvidersAnswerWithSplitToolCalls) {
  // Two calls and three text pieces, one of them not ASCII, so that joining pieces and keeping
  // calls apart are both put to the test.
  const pf::Answer answer{{"Hel", "lo ", "世界"},
                          {{"call_1", "search_web", R"({"query":"服务器推送"})"},
                           {"call_2", "search_notes", R"({"query":"notes"})"}},
                          "let me think",
                          {}};
  for (const auto& p : providers()) {
    SCOPED_TRACE(p.name);
    FakeServices fake;
    auto chunks = p.answer(answer);
    // An SSE comment carries no data, so it must produce no event and must not disturb the ones
    // around it. It goes after the first chunk, to fall inside a stream that is already running.
    chunks.insert(chunks.begin() + 1, Chunk{pf::comment()});  // keep-alive between events
    fake.on("POST", p.path, pf::sse(fake, chunks));

    auto stream = Client().stream(target_for(p, fake), tool_request(), capture_all());
    ASSERT_TRUE(stream);
    auto evs = drain(**stream);

    ASSERT_FALSE(evs.empty());
    EXPECT_TRUE(std::holds_alternative<Start>(evs.front()));
    EXPECT_EQ(joined_text(evs), "Hello 世界");
    ASSERT_FALSE(all_of<ReasoningChunk>(evs).empty());
    EXPECT_FALSE(all_of<ToolCallChunk>(evs).empty());
    auto ends = all_of<End>(evs);
    ASSERT_EQ(ends.size(), 1u);
    // One End and nothing after it: a reader can treat End as the final event.
    ASSERT_TRUE(std::holds_alternative<End>(evs.back()));
    const End& end = ends[0];
    EXPECT_EQ(end.text, "Hello 世界");
    EXPECT_EQ(end.reasoning, "let me think");
    EXPECT_EQ(end.stop, StopReason::ToolCall);
    ASSERT_TRUE(end.calls);
    ASSERT_EQ(end.calls->size(), 2u);
    EXPECT_EQ((*end.calls)[0].name, "search_web");
    // The arguments travel as pieces in some formats, but End hands them over as parsed JSON, so
    // they are compared by value and not as text.
    EXPECT_EQ((*end.calls)[0].arguments, Json({{"query", "服务器推送"}}));
    EXPECT_EQ((*end.calls)[1].name, "search_notes");
    EXPECT_EQ((*end.calls)[1].arguments, Json({{"query", "notes"}}));
    // For Gemini the signature is checked in place of the call ids; the ids only have to differ,
    // which the check after the branches covers.
    if (p.format == &kGeminiFormat) {
      EXPECT_EQ((*end.calls)[0].signature, "c2lnLTE=");
      EXPECT_FALSE(all_of<SignatureChunk>(evs).empty());
    } else if (p.format == &kOpenAiFormat || p.format == &kAnthropicFormat) {
      EXPECT_EQ((*end.calls)[0].id, "call_1");
      EXPECT_EQ((*end.calls)[1].id, "call_2");
    } else {
      ADD_FAILURE() << "no checks for this format's tool calls";
    }
    // A tool result refers to its call by id, so two calls with the same id could not be answered
    // separately.
    EXPECT_NE((*end.calls)[0].id, (*end.calls)[1].id);

    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header(p.key_header), p.key_value);
    // The key belongs in the header alone; in the path it could end up wherever addresses are
    // logged.
    EXPECT_EQ(reqs[0].path.find(kKey), std::string::npos);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  }
}

// What each API gets for the same conversation, in its own shape.
TEST(ChatClient, RequestBodiesFollowEachApi) {
  for (const auto& p : providers()) {
    SCOPED_TRACE(p.name);
    FakeServices fake;
    fake.on("POST", p.path, pf::sse(fake, p.answer({{"ok"}, {}, {}, {}})));
    auto stream = Client().stream(target_for(p, fake), tool_request(), capture_all());
    ASSERT_TRUE(stream);
    // The events do not matter here; draining lets the exchange finish before the recorded request
    // is read.
    drain(**stream);
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    Json body = reqs[0].json();
    // This API takes the system text as message 0, which puts the assistant turn at index 2 and
    // the tool result at index 3. The other two send it in a field of its own, so there the same
    // turns sit at 1 and 2.
    if (p.format == &kOpenAiFormat) {
      EXPECT_EQ(body["model"], "model-1");
      EXPECT_EQ(body["stream"], true);
      EXPECT_EQ(body["max_tokens"], 4096);
      EXPECT_EQ(body["messages"][0], Json({{"role", "system"}, {"content", "be brief"}}));
      // A turn that only calls tools has no text, and it is sent with a null content, not an empty
      // string.
      EXPECT_EQ(body["messages"][2]["content"], nullptr);
      EXPECT_EQ(body["messages"][2]["reasoning_content"], "thought");
      // The arguments are a string of JSON here, while the other two APIs get them as an object.
      EXPECT_EQ(body["messages"][2]["tool_calls"][0]["function"]["arguments"], R"({"query":"sse"})");
      EXPECT_EQ(body["messages"][3],
                Json({{"role", "tool"}, {"tool_call_id", "c0"}, {"content", "result text"}}));
      EXPECT_EQ(body["tools"][0]["type"], "function");
      EXPECT_EQ(body["tools"][0]["function"]["parameters"]["required"][0], "query");
    } else if (p.format == &kAnthropicFormat) {
      EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
      EXPECT_EQ(body["max_tokens"], 4096);
      EXPECT_EQ(body["system"], "be brief");
      // The tool call is the first block of the turn, so neither the empty text nor the reasoning
      // may be sent as a block ahead of it.
      EXPECT_EQ(
          body["messages"][1]["content"][0],
          Json({{"type", "tool_use"}, {"id", "c0"}, {"name", "search_web"}, {"input", {{"query", "sse"}}}}));
      // Anthropic's API has no tool role, so results go back inside a user message.
      EXPECT_EQ(body["messages"][2]["role"], "user");
      EXPECT_EQ(body["messages"][2]["content"][0]["type"], "tool_result");
      EXPECT_EQ(body["tools"][0]["input_schema"]["type"], "object");
    } else if (p.format == &kGeminiFormat) {
      EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "be brief");
      EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 4096);
      EXPECT_EQ(body["contents"][1]["role"], "model");
      EXPECT_EQ(body["contents"][1]["parts"][0]["functionCall"]["args"], Json({{"query", "sse"}}));
      EXPECT_EQ(body["contents"][1]["parts"][0]["thoughtSignature"], "sig-a");
      // The response is checked by function name here, where the OpenAI body is checked by call
      // id. This is why a tool result carries both.
      EXPECT_EQ(body["contents"][2]["parts"][0]["functionResponse"]["name"], "search_web");
      EXPECT_EQ(body["tools"][0]["functionDeclarations"][0]["name"], "search_web");
    } else {
      ADD_FAILURE() << "no checks for this format's body";
    }
  }
}

TEST(ChatClient, RequestOverrideReplacesEndpointAndCredentials) {
  FakeServices fake;
  fake.on("POST", "/custom/path", pf::sse(fake, pf::openai_answer({{"hi"}, {}, {}, {}})));
  // The .invalid domain is reserved and never resolves, so the test can pass only if the
  // override's address is used in place of the base address.
  Target t{"https://unused.invalid/v1/",
           RequestOverride{fake.url() + "/custom/path", {{"tovix-session", "tok"}}}, &kOpenAiFormat,
           "tovix-flash"};
  auto stream =
      Client().stream(t, ChatRequest{"", {{Message::Role::User, "q", {}, {}, {}}}, {}}, capture_all());
  ASSERT_TRUE(stream);
  EXPECT_EQ(joined_text(drain(**stream)), "hi");
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("tovix-session"), "tok");
  // The override brings its own headers, and the usual credential header must not be added to
  // them.
  EXPECT_FALSE(reqs[0].header("Authorization"));
  // The request has no tools, so the field is left out and not sent as an empty list.
  EXPECT_FALSE(reqs[0].json().contains("tools"));
}

// A synced model id is one path segment of Gemini's URL: it cannot reach
// another path or add a query, and the key stays out of the URL.
TEST(ChatClient, GeminiModelIdStaysOneSegment) {
  const Target t{"https://example.test/v1beta/", std::string(kKey), &kGeminiFormat, "a/../b?key=x#f"};
  // The format's request builder is called directly, so the URL can be checked without a server.
  const auto call = kGeminiFormat.call(t, {}, capture_all());
  // Each character that would end the segment is escaped: "/" to %2F, "?" to %3F, "=" to %3D and
  // "#" to %23. The dots may stay, since ".." between escaped slashes is no longer a path step.
  EXPECT_EQ(call.url,
            "https://example.test/v1beta/models/a%2F..%2Fb%3Fkey%3Dx%23f:streamGenerateContent?alt=sse");
  EXPECT_EQ(call.url.find(kKey), std::string::npos);
}

// Streams that end badly: what the reader sees after the text that did arrive.
TEST(ChatClient, BrokenStreams) {
  struct Case {
    const char* name;
    const Format* format;
    std::vector<Chunk> chunks;
    pf::Ending ending;
    Error::Kind kind;
  };
  // Every row sends "partial" first, to show that text before the break still reaches the reader.
  // An error reported by the server gives Kind::Provider; a lost connection or data the client
  // cannot read gives Kind::Stream. The 100,000 brackets are balanced and valid JSON, so that row
  // tests the depth limit and not a syntax error.
  const std::vector<Case> cases = {
      {"openai error object mid-stream",
       &kOpenAiFormat,
       {{pf::openai_chunk({{"content", "partial"}})},
        {"data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server_error\"}}\n\n"}},
       pf::Ending::Close,
       Error::Kind::Provider},
      {"anthropic error event mid-stream",
       &kAnthropicFormat,
       {{pf::anthropic_event("message_start", {{"message", Json::object()}})},
        {pf::anthropic_event("content_block_delta",
                             {{"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "partial"}}}})},
        {pf::anthropic_event("error",
                             {{"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}})}},
       pf::Ending::Close,
       Error::Kind::Provider},
      {"gemini error chunk mid-stream",
       &kGeminiFormat,
       {{pf::gemini_chunk(Json::array({{{"text", "partial"}}}))},
        {"data: {\"error\":{\"code\":503,\"message\":\"unavailable\",\"status\":\"UNAVAILABLE\"}}\n\n"}},
       pf::Ending::Close,
       Error::Kind::Provider},
      {"connection stops mid-stream",
       &kOpenAiFormat,
       {{pf::openai_chunk({{"content", "partial"}})}},
       pf::Ending::Drop,
       Error::Kind::Stream},
      {"event nested too deep",
       &kOpenAiFormat,
       {{pf::openai_chunk({{"content", "partial"}})},
        {"data: {\"choices\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}\n\n"}},
       pf::Ending::Close,
       Error::Kind::Stream},
      {"data that is not JSON",
       &kOpenAiFormat,
       {{pf::openai_chunk({{"content", "partial"}})}, {"data: {oops\n\n"}},
       pf::Ending::Close,
       Error::Kind::Stream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServices fake;
    // The three formats ask for different paths below /x/, and the wildcard lets one route answer
    // them all.
    fake.on("POST", "/x*", pf::sse(fake, c.chunks, c.ending));
    Target t{fake.url() + "/x/", std::string(kKey), c.format, "m"};
    auto stream = Client().stream(t, {}, capture_all());
    ASSERT_TRUE(stream);
    auto evs = drain(**stream);
    EXPECT_EQ(joined_text(evs), "partial");
    ASSERT_FALSE(evs.empty());
    const auto* err = std::get_if<Error>(&evs.back());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, c.kind);
    // Error takes the place of End, so a reader never sees a broken stream finish as if it were
    // complete.
    EXPECT_TRUE(all_of<End>(evs).empty());
  }
}

// The two rows run into different bounds. Blocks of 64 KiB without a line break pass the 256 KiB
// line bound after a few repeats, while short events never do and go on until the whole reply
// passes 1 MiB.
TEST(ChatClient, EndlessStreamsStopAtTheirBounds) {
  struct Case {
    const char* name;
    std::string repeated;
  };
  const Case cases[] = {
      {"one line that never ends", std::string(64 << 10, 'x')},
      {"events that never end", pf::openai_chunk({{"content", "y"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServices fake;
    fake.on("POST", pf::kOpenAiPath, pf::endless({{pf::openai_chunk({{"content", "partial"}})}}, c.repeated));
    Config config;
    // The bounds are set to 256 KiB and 1 MiB so that both rows reach them quickly.
    config.max_line_bytes = 256 << 10;
    config.max_reply_bytes = 1 << 20;
    auto stream = Client(config).stream({fake.url() + "/v1/", std::string(kKey), &kOpenAiFormat, "m"}, {},
                                        capture_all());
    ASSERT_TRUE(stream);
    auto evs = drain(**stream);
    // Text delivered before the bound was reached stays with the reader; the error only follows
    // it.
    EXPECT_TRUE(joined_text(evs).starts_with("partial"));
    EXPECT_LE(joined_text(evs).size(), std::size_t(1 << 20));
    ASSERT_FALSE(evs.empty());
    const auto* err = std::get_if<Error>(&evs.back());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, Error::Kind::TooLarge);
  }
}

// Two limits are told apart here: the one passed to next(), which only ends that wait, and the
// client's own read time-out, which ends the stream.
TEST(ChatClient, SilentStreamHitsTheReadTimeOutAndTheCallersLimit) {
  FakeServices fake;
  fake.on("POST", pf::kOpenAiPath,
          pf::sse(fake, {{pf::openai_chunk({{"content", "a"}})}}, pf::Ending::Silent));
  Target t{fake.url() + "/v1/", std::string(kKey), &kOpenAiFormat, "m"};
  auto stream = Client(Config{10s, 1s}).stream(t, {}, capture_all());
  ASSERT_TRUE(stream);
  auto& s = **stream;
  EXPECT_EQ(s.next(10s).status, Stream::Status::Ready);  // Start
  EXPECT_EQ(s.next(10s).status, Stream::Status::Ready);  // "a"
  // The caller's 20 ms run out long before the client's 1 s. The stream stays usable after this,
  // and the drain that follows still gets the client's error from it.
  EXPECT_EQ(s.next(20ms).status, Stream::Status::TimedOut);
  auto evs = drain(s);
  ASSERT_EQ(evs.size(), 1u);
  const auto* err = std::get_if<Error>(&evs[0]);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, Error::Kind::Stream);
  // Callers rely on this flag and not on the error's text to tell a time-out from a lost
  // connection, as both are of Kind::Stream.
  EXPECT_TRUE(err->timeout);
}

TEST(ChatClient, StopTokenEndsTheWait) {
  FakeServices fake;
  fake.on("POST", pf::kOpenAiPath, pf::sse(fake, {}, pf::Ending::Silent));
  Target t{fake.url() + "/v1/", std::string(kKey), &kOpenAiFormat, "m"};
  auto stream = Client().stream(t, {}, capture_all());
  ASSERT_TRUE(stream);
  std::stop_source src;
  // The stop is requested before next() is called, so the wait must end as Stopped although the
  // server is silent and 10 seconds are allowed.
  src.request_stop();
  EXPECT_EQ((*stream)->next(10s, src.get_token()).status, Stream::Status::Stopped);
  // Dropping the stream closes the connection without waiting for the server.
  stream->reset();
}

// stream() still returns a stream in the first three cases, and the failure arrives as its only
// event. Callers therefore have one place to handle errors, whether they come before or during the
// answer.
TEST(ChatClient, FailuresBeforeTheStream) {
  {
    FakeServices fake;
    fake.on("POST", pf::kOpenAiPath, FakeServices::json(401, {{"error", {{"message", "bad key"}}}}));
    auto stream =
        Client().stream({fake.url() + "/v1/", std::string(kKey), &kOpenAiFormat, "m"}, {}, capture_all());
    auto evs = drain(**stream);
    ASSERT_EQ(evs.size(), 1u);
    const auto& err = std::get<Error>(evs[0]);
    EXPECT_EQ(err.kind, Error::Kind::HttpStatus);
    EXPECT_EQ(err.status, 401);
    // The server's own words are kept in the body, so a later step can build a message for the
    // user from them.
    EXPECT_NE(err.body.find("bad key"), std::string::npos);
  }
  {
    // The inner server lives just long enough to give a port; once it is destroyed, nothing
    // answers there.
    int port;
    {
      FakeServices gone;
      port = gone.port();
    }
    auto stream = Client().stream(
        {"http://127.0.0.1:" + std::to_string(port) + "/v1/", std::string(kKey), &kOpenAiFormat, "m"}, {},
        capture_all());
    auto evs = drain(**stream);
    ASSERT_EQ(evs.size(), 1u);
    const auto& err = std::get<Error>(evs[0]);
    EXPECT_EQ(err.kind, Error::Kind::HttpClient);
    // Marks that the connection was never made, which the error kind alone does not say.
    EXPECT_TRUE(err.connect);
  }
  {
    // A plain JSON error in place of the stream, with a success status.
    FakeServices fake;
    fake.on("POST", pf::kOpenAiPath, FakeServices::json(200, {{"code", "100002"}, {"msg", "积分不足"}}));
    auto stream =
        Client().stream({fake.url() + "/v1/", std::string(kKey), &kOpenAiFormat, "m"}, {}, capture_all());
    auto evs = drain(**stream);
    ASSERT_EQ(evs.size(), 1u);
    // The status is 200, so the client cannot go by the status alone; it has to notice that the
    // reply is an error object and not a stream.
    EXPECT_EQ(std::get<Error>(evs[0]).kind, Error::Kind::Provider);
  }
  // Here stream() itself returns nothing, unlike the failures above, so callers must check its
  // result before reading events.
  auto none = Client().stream({"", std::string(kKey), &kOpenAiFormat, "m"}, {}, capture_all());
  EXPECT_FALSE(none);
}

// Servers that give every call index 0 tell calls apart by id; pieces without an
// id belong to the latest call.
TEST(ChatClient, OpenAiCallsMatchedByIndexThenId) {
  auto piece = [](Json call) { return Chunk{pf::openai_chunk({{"tool_calls", Json::array({call})}})}; };
  FakeServices fake;
  // The pieces "{\"q" and "\":1}" join to {"q":1} for call a. Id b opens a second call although
  // its index is 0 again, and {"q":2}, which has no id, goes to b as the latest. Index 1 then
  // opens a third.
  fake.on(
      "POST", pf::kOpenAiPath,
      pf::sse(
          fake,
          {piece({{"index", 0}, {"id", "a"}, {"function", {{"name", "search_web"}, {"arguments", "{\"q"}}}}),
           piece({{"index", 0}, {"function", {{"arguments", "\":1}"}}}}),
           piece({{"index", 0}, {"id", "b"}, {"function", {{"name", "search_notes"}, {"arguments", ""}}}}),
           piece({{"index", 0}, {"function", {{"arguments", "{\"q\":2}"}}}}),
           piece({{"index", 1}, {"id", "c"}, {"function", {{"name", "x"}, {"arguments", "not json"}}}}),
           {pf::openai_chunk(Json::object(), "tool_calls")}}));
  // No [DONE]: the finishing chunk is enough.
  auto stream =
      Client().stream({fake.url() + "/v1/", std::string(kKey), &kOpenAiFormat, "m"}, {}, capture_all());
  auto ends = all_of<End>(drain(**stream));
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].calls);
  const auto& calls = *ends[0].calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].id, "a");
  EXPECT_EQ(calls[0].arguments, Json({{"q", 1}}));
  EXPECT_EQ(calls[1].id, "b");
  EXPECT_EQ(calls[1].arguments, Json({{"q", 2}}));
  // Arguments that do not parse are kept as a JSON string holding the raw text, so nothing the
  // model sent is lost and the other calls are not affected.
  EXPECT_EQ(calls[2].arguments, "not json");
  EXPECT_EQ(ends[0].stop, StopReason::ToolCall);
}

// A server that sends its reasoning under both names is heard once.
TEST(ChatClient, OpenAiReasoningUnderEitherName) {
  FakeServices fake;
  // The first chunk has the same "a" under both names and must count once: two reasoning events
  // and "ab" in the end, not "aab". The second chunk shows that the shorter name also works alone.
  fake.on("POST", pf::kOpenAiPath,
          pf::sse(fake, {{pf::openai_chunk({{"reasoning_content", "a"}, {"reasoning", "a"}})},
                         {pf::openai_chunk({{"reasoning", "b"}})},
                         {pf::openai_chunk({{"content", "ok"}}, "stop")},
                         {pf::openai_done()}}));
  auto stream =
      Client().stream({fake.url() + "/v1/", std::string(kKey), &kOpenAiFormat, "m"}, {}, capture_all());
  auto events = drain(**stream);
  EXPECT_EQ(all_of<ReasoningChunk>(events).size(), 2u);
  auto ends = all_of<End>(events);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].reasoning, "ab");
}

TEST(ChatClient, StopReasons) {
  // The match is exact and depends on case: "length" is OutputLimit, but "Length" is Other.
  // Spellings such as "max_tokens" and "MAX_TOKENS" are therefore separate entries, and a reason
  // that is not known becomes Other instead of an error.
  const std::vector<std::pair<const char*, StopReason>> table = {
      {"stop", StopReason::Completed},         {"end_turn", StopReason::Completed},
      {"STOP", StopReason::Completed},         {"length", StopReason::OutputLimit},
      {"max_tokens", StopReason::OutputLimit}, {"MAX_TOKENS", StopReason::OutputLimit},
      {"incomplete", StopReason::OutputLimit}, {"tool_calls", StopReason::ToolCall},
      {"tool_use", StopReason::ToolCall},      {"content_filter", StopReason::ContentFilter},
      {"SAFETY", StopReason::ContentFilter},   {"stop_sequence", StopReason::StopSequence},
      {"pause_turn", StopReason::Other},       {"Length", StopReason::Other},
  };
  for (const auto& [reason, stop] : table) EXPECT_EQ(normalize_stop(reason), stop) << reason;

  // The same reason seen through each API's end of stream.
  for (const auto& p : providers()) {
    SCOPED_TRACE(p.name);
    FakeServices fake;
    fake.on("POST", p.path, pf::sse(fake, p.answer({{"so far"}, {}, {}, p.output_limit_reason})));
    auto stream = Client().stream(target_for(p, fake), {}, capture_all());
    auto ends = all_of<End>(drain(**stream));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].stop, StopReason::OutputLimit);
    // Being cut at the limit is a normal ending, so the text gathered so far is still delivered in
    // End.
    EXPECT_EQ(ends[0].text, "so far");
  }
}

}  // namespace
}  // namespace qv::ai::backend::client
