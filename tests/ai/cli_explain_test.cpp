/*
 * Runs the command-line entry points of the AI explain feature and compares their text output and
 * errors with fixed expectations. The print tests queue events in a channel, close it and read
 * what print_run writes; the others save settings first and then call the command, which talks to
 * the fixture's fake server or to a model function passed in as an option. Output is captured
 * around each checked call, and durations are masked before comparing, because they differ on each
 * run.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "ai/cli.h"
#include "ai/cli_explain.h"
#include "ai/config/store.h"
#include "ai/explain_fixture.h"
#include "ai/spawn.h"
#include "settings/settings.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;

// Milliseconds vary from run to run.
std::string masked(const std::string& s) { return std::regex_replace(s, std::regex(R"(\d+ ms)"), "N ms"); }

class CliTest : public test::ExplainTest {
 protected:
  void save_token(const std::string& token) {
    settings::Settings s;
    s.tovix_token = token;
    EXPECT_TRUE(s.save());
  }
};

std::pair<Result<void>, std::string> print_events(std::vector<Event> events) {
  auto [tx, rx] = event_channel();
  for (auto& e : events) tx.send(std::move(e));
  // Replacing the sender destroys the real one and closes the channel. Without this print_run
  // would wait for more events in the case that has neither Done nor Failed. Everything is queued
  // before the reader starts, on the same thread.
  tx = EventSender();
  testing::internal::CaptureStdout();
  auto r = print_run(rx, std::chrono::steady_clock::now());
  return {r, masked(testing::internal::GetCapturedStdout())};
}

TEST(PrintRun, PrintsTheStreamAndTheProjectedAnswer) {
  std::vector<Source> sources = {{"n1", "笔记甲", "", "s", std::nullopt, "1"},
                                 {"w1", "页面", "a.example", "s", "https://a.example", std::nullopt},
                                 {"n2", "笔记乙", "", "s", std::nullopt, "2"}};
  // The deltas join to "答案{{cite:w1}}{{cite:zz}}，见[n2]。". Numbers follow the order of citation, so
  // w1 becomes [1] and n2 becomes [2], while zz matches no source and vanishes. n1 is never cited,
  // hence 2 cited out of 3 found. Repeated Thinking events print one line until a delta comes
  // between them.
  auto [r, out] = print_events({
      event::Status{"搜索笔记…"},
      event::Notice{"网页搜索超时，已跳过"},
      event::Thinking{},
      event::Thinking{},
      event::Delta{"答"},
      event::Thinking{},
      event::Delta{"案{{cite:w1}}{{cite:zz}}，见[n2]。"},
      event::ToolCall{"search_web", "查询"},
      event::ToolDone{"search_web"},
      event::Sources{sources},
      event::Done{},
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(out,
            "[状态] 搜索笔记…\n"
            "[提示] 网页搜索超时，已跳过\n"
            "[状态] 思考中…\n"
            "答[状态] 思考中…\n"
            "案{{cite:w1}}{{cite:zz}}，见[n2]。\n"
            "[工具] search_web：查询\n"
            "[工具完成] search_web\n"
            "\n"
            "[整理后]\n"
            "答案[1]，见[2]。\n"
            "[来源] 引用 2 个，检索到 3 个\n"
            "[1] 页面 · a.example (w1)\n"
            "[2] 笔记乙 (n2)\n"
            "[完成] 首字 N ms，总计 N ms\n");
}

TEST(PrintRun, EndsWithoutDeltasFailuresAndInterruptions) {
  // Without any delta the projected answer still cites the source as [1], and the closing line has
  // no time to first text.
  auto [r, out] = print_events({event::Sources{{{"n1", "T", "", "s", std::nullopt, "1"}}}, event::Done{}});
  ASSERT_TRUE(r);
  EXPECT_EQ(out, "\n[整理后]\n[1]\n[来源] 引用 1 个，检索到 1 个\n[1] T (n1)\n[完成] 总计 N ms\n");

  // The failure reason is returned in the result, not printed. The newline after "x" ends the open
  // delta line before the failure line.
  std::tie(r, out) = print_events({event::Delta{"x"}, event::Failed{"模型没有返回内容"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "模型没有返回内容");
  EXPECT_EQ(out, "x\n[失败] 总计 N ms\n");

  // Model text is printed as it came, whatever bytes it holds.
  const std::string odd("a\0{}%s", 6);
  std::tie(r, out) = print_events({event::Delta{odd}, event::Failed{"x"}});
  EXPECT_EQ(out, odd + "\n[失败] 总计 N ms\n");

  // A channel that closes without Done or Failed counts as an interruption, not as a success.
  std::tie(r, out) = print_events({event::Status{"思考中…"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "解释中断");
}

TEST_F(CliTest, ExplainChecksTheTokenBeforeTheText) {
  // Both the token and the text are missing here, so the message shows which check comes first.
  auto r = explain_cli("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "还没有配置 Tovix Token");
  save_token("tok");
  // U+3000, the ideographic space, counts as blank just like ASCII white space.
  r = explain_cli(" \u3000\n ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "没有可解释的文字");
}

TEST_F(CliTest, SearchCheckTimesFivePasses) {
  auto r = search_check_cli("x", 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "还没有配置 Tovix Token");

  save_token("tok");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(search_check_cli("什么是熵？后面的句子", 8));
  std::string out = masked(testing::internal::GetCapturedStdout());
  std::string line = "  笔记 N ms 2 条  网页 N ms 2 条\n";
  EXPECT_EQ(out,
            "第 1 次" + line + "第 2 次" + line + "第 3 次" + line + "第 4 次" + line + "第 5 次" + line);
  auto sent = fake.requests_to("/api/rtrv/search");
  ASSERT_EQ(sent.size(), 5u);
  // Only the text before the question mark is sent as the query, not the whole selection.
  EXPECT_EQ(sent[0].json()["query"], "什么是熵");

  // A zero time-out is an immediate time-out, not an endless wait.
  fake.on("POST", "/api/rtrv/search", fake.hang());
  testing::internal::CaptureStdout();
  // Failed searches are part of the report, so the command itself succeeds. Finding the fifth line
  // shows that time-outs do not end the passes early.
  ASSERT_TRUE(search_check_cli("x", 0));
  out = masked(testing::internal::GetCapturedStdout());
  EXPECT_NE(out.find("第 5 次  笔记 N ms 失败 Timeout  网页 N ms 失败 Timeout\n"), std::string::npos) << out;
}

TEST_F(CliTest, ModelsListsThePickerWithTheChosenMark) {
  settings::Settings s;
  s.ai.explain_model = "official:tovix-pro";
  EXPECT_TRUE(s.save());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(models_cli(std::nullopt));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "推荐\n"
            "   跟随 Tovix  (follow)  [工具]\n"
            "Tovix\n"
            "   Flash  (official:tovix-flash)  [工具]\n"
            " * Pro  (official:tovix-pro)  [工具]\n");
}

// A model that answers the probe with a fixed text, or waits for the stop.
agent::CompleteFn answers(std::optional<std::string> text) {
  // The text is captured by value because the returned function outlives this call. "fail" and
  // "throw" are reserved as texts that choose a failure; no text means wait until stopped.
  return [text](const backend::Turn& t,
                std::stop_token stop) -> std::expected<backend::Completion, event::Failed> {
    EXPECT_FALSE(t.tools);
    if (!text) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is constantly false, so neither a notification nor a spurious wake-up ends
      // the wait; only a stop request does. A caller that never requests a stop would hang here.
      cv.wait(lock, stop, [] { return false; });
      // Some text is returned although the call was stopped, so the probe has to report the time
      // limit and not pass "O" off as a reply.
      return backend::Completion{"O", {}, std::nullopt, true};
    }
    if (*text == "fail") return std::unexpected(event::Failed{"网络不可用，稍后再试"});
    if (*text == "throw") throw std::runtime_error("boom");
    return backend::Completion{*text, {}, std::nullopt, false};
  };
}

TEST_F(CliTest, ProbeOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    ProbeResult expected;
  };
  const Case cases[] = {
      {"reply trimmed", " OK \n", Probe{"OK", {}}},
      {"white space only", " \n\t", std::unexpected(std::string("模型没有返回内容"))},
      {"model call fails", "fail", std::unexpected(std::string("网络不可用，稍后再试"))},
      {"text arrived, then the time limit", std::nullopt, std::unexpected(std::string("超过 60 秒没有完成"))},
      {"the model call throws", "throw", std::unexpected(std::string("测试被中断"))},
  };
  std::string system, question;
  // The model function writes to the two strings by reference, so get() must return before they
  // are read below.
  auto got = probe("follow", "tok",
                   ProbeOptions{60s,
                                [&](const backend::Turn& t, std::stop_token) {
                                  system = t.system;
                                  question = std::get<backend::msg::User>(t.messages.at(0)).text;
                                  return std::expected<backend::Completion, event::Failed>(
                                      backend::Completion{"OK", {}, std::nullopt, false});
                                },
                                {}})
                 .get();
  EXPECT_EQ(system, "这是一次连通性测试。");
  EXPECT_EQ(question, "只回复两个字母：OK");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // The limit is 50 ms to keep the test quick, yet the expected message still says 60 seconds:
    // its wording does not follow the option.
    auto got = probe("official:tovix-pro", "tok", ProbeOptions{50ms, answers(c.answer), {}}).get();
    // Only a thrown failure has a reason of its own to print.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.answer == "throw" ? "[AI] 模型测试失败：boom\n" : "");
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->reply, c.expected->reply);
      EXPECT_GT(got->elapsed.count(), 0);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}

TEST_F(CliTest, AbortedJobClosesItsChannel) {
  auto [tx, rx] = event_channel();
  // This model function returns only on a stop, so the job cannot finish by itself before the
  // abort.
  AbortHandle handle = spawn_job(Job{"x", "tok", "zh", "follow", "", false, false, false}, std::move(tx),
                                 agent::Options{{}, answers(std::nullopt)});
  EXPECT_EQ(describe(*rx.recv()), "Status(思考中…)");
  handle.abort();
  // An empty result means the channel closed; no Failed or Done event is delivered after the
  // abort.
  EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace qv::ai
