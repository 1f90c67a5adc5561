// Whole explanations through the real chat backend, against the fake gateway
// and the fake providers.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "ai/backend/backend.h"
#include "ai/cli.h"
#include "ai/cli_explain.h"
#include "ai/config/store.h"
#include "ai/explain_fixture.h"
#include "ai/spawn.h"
#include "explain_text/explain_text.h"
#include "fakes/provider_fakes.h"
#include "settings/settings.h"
#include "support/cli_run.h"
#include "support/temp_home.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
namespace pf = test::providers;
using test::FakeServices;

// Answers the n-th request with the n-th handler (the last one from then on).
FakeServices::Handler in_turn(std::vector<FakeServices::Handler> handlers) {
  // The handler is copied when it is stored, so the counter is shared between copies instead of
  // restarting in each, and it is atomic because the server may answer on several threads. With
  // two handlers the indices run 0, 1, 1, 1. The list must not be empty.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  return [handlers, next](const httplib::Request& req, httplib::Response& res) {
    std::size_t i = std::min(next->fetch_add(1), handlers.size() - 1);
    handlers[i](req, res);
  };
}

class ExplainFlow : public test::ExplainTest {
 protected:
  // Collects every event until the channel closes.
  static std::vector<std::string> collect(EventReceiver& rx) {
    // Events become text so that a whole run can be compared as a list. The loop blocks until the
    // channel closes, which is why the tests move the sender into the job and keep none
    // themselves.
    std::vector<std::string> out;
    while (auto e = rx.recv()) out.push_back(describe(*e));
    return out;
  }
};

TEST_F(ExplainFlow, PreSearchToolRoundAndCitedAnswerForEveryModelKind) {
  struct Kind {
    std::string sdk;  // empty: the managed model
    std::string path;
    std::vector<test::Chunk> (*answer)(const pf::Answer&);
  };
  // The same scripted conversation is sent in each provider's own wire format and path, and the
  // events must come out identical for all of them.
  const Kind kinds[] = {
      {"", pf::kGatewayChatPath, pf::openai_answer},
      {"openai", pf::kOpenAiPath, pf::openai_answer},
      {"anthropic", pf::kAnthropicPath, pf::anthropic_answer},
      {"generative", pf::gemini_path("model-x"), pf::gemini_answer},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.sdk);
    // One fake serves every round of the loop, so the requests of the previous kind are dropped
    // before new ones are counted.
    fake.clear_requests();
    std::string ref = "official:tovix-flash";
    if (!k.sdk.empty()) {
      // The lock ends with this block, before the job starts and resolves the reference. Placing
      // the key straight into `keys` makes it available from memory, so no keyring is involved.
      auto st = config::lock_state();
      st->store.providers = {config::Provider{"p1", "P", k.sdk, fake.url(), true, 0}};
      st->store.models = {config::ModelRow{"m1", "p1", "model-x", "X", true, 0, true}};
      st->keys["p1"] = "sk-test-key-0123456789";
      ref = "provider:p1:model-x";
    }
    // The first answer thinks and asks for a tool, the second gives the text. A third request
    // would get the second answer again, and the call count below would expose it.
    fake.on(
        "POST", k.path,
        in_turn({pf::sse(fake, k.answer({{}, {{"t1", "search_notes", R"({"query":"熵"})"}}, "想一想", {}})),
                 pf::sse(fake, k.answer({{"熵是", "混乱度{{cite:n1}}"}, {}, "", {}}))}));

    auto [tx, rx] = event_channel();
    spawn_job(Job{"什么是熵", "tok", "zh", ref, "", false, true, true}, std::move(tx));
    auto events = collect(rx);
    // The first Sources event belongs to the search made before the model is asked, the second to
    // the model's own tool call. Both list n1 and n2, as a note found again keeps its id. Citation
    // markers pass through Delta unchanged.
    const std::vector<std::string> expected = {"Status(搜索笔记…)",
                                               "Sources(n1,n2)",
                                               "Status(思考中…)",
                                               "Thinking",
                                               "ToolCall(search_notes, 熵)",
                                               "Sources(n1,n2)",
                                               "ToolDone(search_notes)",
                                               "Status(思考中…)",
                                               "Delta(熵是)",
                                               "Delta(混乱度{{cite:n1}})",
                                               "Done"};
    // Providers may split the reasoning into several pieces.
    events.erase(std::unique(events.begin(), events.end()), events.end());
    EXPECT_EQ(events, expected);

    auto calls = fake.requests_to(k.path);
    ASSERT_EQ(calls.size(), 2u);
    // The tool found the notes of the pre-search again: they went back to the
    // model under their first ids, after the first user message.
    const std::string block = "[ID: n1] 笔记《读书笔记》：我记过：什么是熵";
    auto first = calls[1].body.find(block);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(calls[1].body.find(block, first + 1), std::string::npos) << calls[1].body;
    // Turning a marker into a number is a separate step on the finished text: `{{cite:n1}}`
    // becomes `[1]`.
    auto p = explain_text::project("熵是混乱度{{cite:n1}}", std::vector<std::string>{"n1", "n2"}, false);
    EXPECT_EQ(p.plain, "熵是混乱度[1]");
  }
}

// The fake sends one piece and then leaves the stream open without a word, so only the abort can
// end the run.
TEST_F(ExplainFlow, AbortMidStreamEndsAtOnce) {
  fake.on("POST", pf::kGatewayChatPath,
          pf::sse(fake, {test::Chunk{pf::openai_chunk({{"content", "开头"}})}}, pf::Ending::Silent));
  auto [tx, rx] = event_channel();
  AbortHandle handle = spawn_job(Job{"x", "tok", "zh", "follow", "", false, false, true}, std::move(tx));
  // Both events are awaited first, so the abort surely lands in the middle of an answer.
  EXPECT_EQ(describe(*rx.recv()), "Status(思考中…)");
  EXPECT_EQ(describe(*rx.recv()), "Delta(开头)");
  handle.abort();
  // The channel closes with neither Done nor Failed: an aborted run reports no outcome.
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST_F(ExplainFlow, TimeLimitClosesTheOpenStream) {
  fake.on("POST", pf::kGatewayChatPath,
          pf::sse(fake, {test::Chunk{pf::openai_chunk({{"content", "开头"}})}}, pf::Ending::Silent));
  auto [tx, rx] = event_channel();
  spawn_job(Job{"x", "tok", "zh", "follow", "", false, false, false}, std::move(tx),
            agent::Options{agent::Limits{200ms, 8s}, {}});
  // The 200 ms limit ends a stream that would otherwise stay open. Text received before it is
  // still delivered, and the failure comes last.
  EXPECT_EQ(collect(rx),
            (std::vector<std::string>{"Status(思考中…)", "Delta(开头)", "Failed(解释超时，已停止)"}));
}

TEST_F(ExplainFlow, ExplainSubcommandPrintsTheRun) {
  settings::Settings s;
  s.tovix_token = "tok";
  EXPECT_TRUE(s.save());
  fake.on("POST", pf::kGatewayChatPath,
          pf::sse(fake, pf::openai_answer({{"熵是", "混乱度{{cite:w1}}"}, {}, "", {}})));
  // Only the call itself is captured, and the measured times are replaced by N because they differ
  // from run to run.
  testing::internal::CaptureStdout();
  auto r = explain_cli("  什么是熵  ");
  std::string out =
      std::regex_replace(testing::internal::GetCapturedStdout(), std::regex(R"(\d+ ms)"), "N ms");
  ASSERT_TRUE(r) << r.error().message();
  // The answer is printed twice: as it streams, with the raw marker, and tidied, with the number.
  // Four sources were found but only w1 is cited, so the list below holds that one.
  EXPECT_EQ(out,
            "[状态] 搜索笔记和网页…\n"
            "[状态] 思考中…\n"
            "熵是混乱度{{cite:w1}}\n"
            "[整理后]\n"
            "熵是混乱度[1]\n"
            "[来源] 引用 1 个，检索到 4 个\n"
            "[1] 什么是熵 - 百科 · wiki.example.org (w1)\n"
            "[完成] 首字 N ms，总计 N ms\n");
  // The subcommand offers no tools.
  auto chat = fake.requests_to(pf::kGatewayChatPath);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_FALSE(chat[0].json().contains("tools"));
  // The token saved in the settings has to reach the gateway as this header.
  EXPECT_EQ(chat[0].header("tovix-session"), "tok");
}

// Words that are not UTF-8 are read as the program reads every text: a byte
// that is no part of a character becomes U+FFFD, and the text is explained.
TEST_F(ExplainFlow, ExplainSubcommandReplacesBytesThatAreNotUtf8) {
  settings::Settings s;
  s.tovix_token = "tok";
  EXPECT_TRUE(s.save());
  fake.on("POST", pf::kGatewayChatPath, pf::sse(fake, pf::openai_answer({{"答"}, {}, "", {}})));
  // The two arguments are joined by a space. 0xFF can never appear in UTF-8, and 0xC3 opens a
  // two-byte character whose second byte is missing, so each is replaced by one U+FFFD.
  const auto r = test::run_entry_captured({"explain", "什么\xff是熵", "\xc3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto chat = fake.requests_to(pf::kGatewayChatPath);
  ASSERT_EQ(chat.size(), 1u);
  // The body is parsed and written out again because `dump` leaves non-ASCII characters unescaped
  // by default, so the search works however the request spelled them.
  EXPECT_NE(chat[0].json().dump().find("什么\uFFFD是熵 \uFFFD"), std::string::npos) << chat[0].body;
}

// A failure that comes as an exception (here the JSON writer's, as a request
// with bytes that are not UTF-8 raised) ends the run with its reason, which the
// subcommand keeps in its error chain.
TEST_F(ExplainFlow, AFailureKeepsItsReason) {
  auto [tx, rx] = event_channel();
  // Stands in for the chat backend. `dump` throws on the byte 0xFF, so the function never returns
  // a completion and the job has to turn the exception into a failure event.
  auto throws = [](const backend::Turn&,
                   std::stop_token) -> std::expected<backend::Completion, event::Failed> {
    return backend::Completion{nlohmann::json(std::string("\xff")).dump(), {}, std::nullopt, false};
  };
  spawn_job(Job{"x", "tok", "zh", "follow", "", false, false, false}, std::move(tx),
            agent::Options{{}, throws});
  // The output is captured only to keep it off the test log; the returned error is what counts.
  testing::internal::CaptureStdout();
  const auto r = print_run(rx, std::chrono::steady_clock::now());
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  // The chain joins the outer message and its cause with a colon, so the library's own text stays
  // visible to the user.
  EXPECT_EQ(error_chain(r.error()),
            "解释中断: [json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF");
}

TEST_F(ExplainFlow, ModelsProbesOneModel) {
  settings::Settings s;
  s.tovix_token = "tok";
  EXPECT_TRUE(s.save());
  // The pieces join to ` OK` plus a line break, and the probe prints the reply trimmed, as `OK`.
  fake.on("POST", pf::kGatewayChatPath, pf::sse(fake, pf::openai_answer({{" OK", "\n"}, {}, "", {}})));
  testing::internal::CaptureStdout();
  auto r = models_cli("official:tovix-pro");
  std::string out =
      std::regex_replace(testing::internal::GetCapturedStdout(), std::regex(R"(\d+ ms)"), "N ms");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(out, "测试 Tovix · Pro…\n可用：N ms，回复「OK」\n");

  // Registering the same path again replaces the earlier answer. A 401 is reported as an invalid
  // or expired token, not with the server's own word `bad`.
  fake.on("POST", pf::kGatewayChatPath, FakeServices::json(401, {{"error", {{"message", "bad"}}}}));
  testing::internal::CaptureStdout();
  r = models_cli("official:tovix-pro");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Tovix Token 无效或已过期");
}

}  // namespace
}  // namespace qv::ai
