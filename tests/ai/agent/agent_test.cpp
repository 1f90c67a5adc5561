/*
 * Checks the agent's run from the outside: which events it sends, in which order, and what each
 * model call is given. A scripted model and fake search services answer in place of real ones, so
 * a test queues answers, runs a job and compares the described events and recorded calls. Steps
 * are used up in the order they were queued, and both script and record carry over between runs
 * within a test. The last two tests call take_hits and absorb_hits directly, on a channel and
 * source list of their own.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "ai/agent/agent.h"
#include "ai/config/store.h"
#include "fakes/gateway_search.h"
#include "support/temp_home.h"

namespace qv::ai::agent {
namespace {

using namespace std::chrono_literals;
using backend::Completion;
using backend::FnCall;
namespace msg = backend::msg;

// What the agent handed to one model call.
struct Seen {
  std::string system;
  // Copied at the time of the call, so messages added in later rounds do not alter an earlier
  // record.
  std::vector<backend::Msg> messages;
  bool tools;
};

// A model that plays a script, one step per call, and records every call.
class ScriptedModel {
 public:
  using Step = std::function<std::expected<Completion, event::Failed>(const backend::Turn&, std::stop_token)>;

  void then(Step s) { steps_.push_back(std::move(s)); }
  // Streams `text` as one delta and returns it.
  void answer(std::string text, std::vector<FnCall> calls = {}, bool cut = false) {
    // Captures by value, because the step runs after the arguments of answer are gone.
    then([=](const backend::Turn& t, std::stop_token) -> std::expected<Completion, event::Failed> {
      // An empty text sends no Delta, so an answer made of tool calls alone adds none to the
      // expected events.
      if (!text.empty()) t.events.send(event::Delta{text});
      return Completion{text, calls, std::nullopt, cut};
    });
  }

  // The function keeps a pointer to this model, which must therefore outlive each run that uses
  // it.
  CompleteFn fn() {
    return [this](const backend::Turn& t, std::stop_token stop) {
      std::function<std::expected<Completion, event::Failed>(const backend::Turn&, std::stop_token)> step;
      {
        // The lock covers the record and the taking of a step, not the step itself: a step may
        // block until it is stopped, and seen must stay usable meanwhile.
        std::lock_guard lock(mutex_);
        // Recorded before the script is checked, so a call beyond its end is counted as well.
        seen_.push_back(Seen{t.system, t.messages, t.tools});
        // A call too many becomes a failure that shows up in the events, instead of taking from an
        // empty queue.
        if (steps_.empty())
          return std::expected<Completion, event::Failed>(std::unexpected(event::Failed{"script ran out"}));
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      return step(t, stop);
    };
  }
  // Returns a copy, so a test that runs another job has to fetch the record again.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::deque<Step> steps_;
  std::vector<Seen> seen_;
};

// The arguments are raw JSON text, as a model would send them.
FnCall call(std::string id, std::string name, std::string args) {
  return FnCall{id, name, args, std::nullopt};
}

// Gives each test fresh fakes and an empty script. The default search answers are in place before
// the body runs, and a test overrides single routes where it needs a failure or a hang.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::add_search_defaults(fake);
    fake.use_as_endpoints();
  }

  // Takes notes before web, while Job takes web before notes, so the two are swapped in the
  // initialiser.
  Job job(bool notes, bool web, bool tools) {
    return Job{"什么是量子纠缠", "tok", "zh", "follow", "", web, notes, tools};
  }

  // Runs to the end and returns every event; the channel must be closed after.
  std::vector<std::string> run_job(Job j, Limits limits = {}) {
    auto [tx, rx] = event_channel();
    // The sender is moved in so that none stays here; one left behind could keep the channel from
    // closing. The call returns when the run has ended, so the drain below sees the complete list.
    run(std::move(j), std::move(tx), {}, Options{limits, model.fn()});
    std::vector<std::string> out;
    for (auto& e : rx.drain()) out.push_back(describe(e));
    EXPECT_TRUE(rx.closed());
    return out;
  }

  test::FakeServices fake;
  ScriptedModel model;
};

using Events = std::vector<std::string>;

// The searches before the first model call number their hits n1, n2, w1 and w2. The tool call then
// adds w3, and the whole list goes out again rather than the new source alone.
TEST_F(AgentTest, PreSearchToolRoundAndAnswer) {
  model.answer("", {call("c1", "search_web", R"({"query":"量子纠缠 实验"})")});
  model.answer("答案{{cite:w3}}");
  EXPECT_EQ(run_job(job(true, true, true)),
            (Events{"Status(搜索笔记和网页…)", "Sources(n1,n2,w1,w2)", "Status(思考中…)",
                    "ToolCall(search_web, 量子纠缠 实验)", "Sources(n1,n2,w1,w2,w3)", "ToolDone(search_web)",
                    "Status(思考中…)", "Delta(答案{{cite:w3}})", "Done"}));

  auto seen = model.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].tools);
  EXPECT_TRUE(seen[0].system.ends_with("需要更多信息时可以调用 search_web 或 search_notes。搜索词要短。"));
  ASSERT_EQ(seen[0].messages.size(), 1u);
  const auto& first = std::get<msg::User>(seen[0].messages[0]).text;
  EXPECT_TRUE(
      first.starts_with("<selected>\n什么是量子纠缠\n</selected>\n\n参考来源：\n[ID: n1] 笔记《读书笔记》："))
      << first;

  // The second call carries the first user message, the assistant's answer with its tool call, and
  // the tool's replies.
  ASSERT_EQ(seen[1].messages.size(), 3u);
  EXPECT_EQ(std::get<msg::Assistant>(seen[1].messages[1]).calls.size(), 1u);
  const auto& replies = std::get<msg::Tool>(seen[1].messages[2]).replies;
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].call_id, "c1");
  EXPECT_EQ(replies[0].name, "search_web");
  // The already numbered page keeps its id; the new one is w3.
  EXPECT_TRUE(replies[0].result.starts_with("[ID: w3] 网页《量子纠缠 实验 - 百科》（wiki.example.org）："))
      << replies[0].result;
  EXPECT_NE(replies[0].result.find("[ID: w2]"), std::string::npos);

  auto searches = fake.requests();
  // Two searches before the first model call and one by the tool.
  ASSERT_EQ(searches.size(), 3u);
}

// With all flags off there is no search status and no Sources event, and the system prompt must
// not mention a tool the model cannot call.
TEST_F(AgentTest, NoSearchNoToolsWithoutFlags) {
  model.answer("x");
  EXPECT_EQ(run_job(job(false, false, false)), (Events{"Status(思考中…)", "Delta(x)", "Done"}));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(model.seen()[0].tools);
  EXPECT_EQ(model.seen()[0].system.find("search_web"), std::string::npos);
}

TEST_F(AgentTest, SkippedAndRejectedPreSearches) {
  // Only the notes route fails; the web route keeps its default, so w1 and w2 still arrive.
  fake.on("POST", "/api/rtrv/search", test::FakeServices::drop());
  model.answer("a");
  // The capture spans both runs, so the text compared below holds one line from each.
  testing::internal::CaptureStderr();
  auto events = run_job(job(true, true, false));
  model.answer("a");
  run_job(job(true, false, false));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(events, (Events{"Status(搜索笔记和网页…)", "Notice(笔记搜索失败：网络不可用，已跳过)",
                            "Sources(w1,w2)", "Status(思考中…)", "Delta(a)", "Done"}));
  // Printed for each skipped search, even when the same as before.
  EXPECT_EQ(err, "[AI] 笔记搜索跳过：Network\n[AI] 笔记搜索跳过：Network\n");

  // Rejected for the token: the run ends before any model call.
  test::add_search_defaults(fake);
  // The defaults were just put back, so this failure comes from the token and not from the dropped
  // route.
  Job rejected = job(true, true, true);
  rejected.token = "expired";
  EXPECT_EQ(run_job(rejected),
            (Events{"Status(搜索笔记和网页…)", "Failed(Tovix Token 无效或已过期, settings)"}));
  // Both calls belong to the two earlier runs.
  EXPECT_EQ(model.seen().size(), 2u);
}

TEST_F(AgentTest, SlowSearchIsSkippedAtItsLimit) {
  fake.on("POST", "/api/openapi/web/search", fake.hang());
  model.answer("a");
  testing::internal::CaptureStderr();
  // The first limit bounds the whole run and the second a single search. The hanging search is
  // given up after 50 ms, and the run goes on without sources.
  auto events = run_job(job(false, true, false), Limits{300s, 50ms});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AI] 网页搜索跳过：Timeout\n");
  EXPECT_EQ(events, (Events{"Status(搜索网页…)", "Notice(网页搜索超时，已跳过)", "Status(思考中…)",
                            "Delta(a)", "Done"}));
}

TEST_F(AgentTest, AtMostThreeToolStepsThenAnswerWithoutTools) {
  for (int i = 0; i < 4; ++i) model.answer("", {call("c", "search_notes", R"({"query":"x"})")});
  model.answer("");  // never reached
  auto events = run_job(job(false, false, true));
  auto seen = model.seen();
  // Three tool rounds and one closing call make four, so the fifth scripted answer stays unused.
  ASSERT_EQ(seen.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(seen[i].tools) << i;
  EXPECT_FALSE(seen[3].tools);
  // The closing call also gets an extra user message asking for a direct answer.
  EXPECT_EQ(std::get<msg::User>(seen[3].messages.back()).text, "请直接作答，不要再调用工具。");
  // The fourth answer's tool calls are dropped; its blank text fails the run.
  EXPECT_EQ(events.back(), "Failed(模型没有返回内容)");
  EXPECT_EQ(std::count(events.begin(), events.end(), "ToolDone(search_notes)"), 3);
}

TEST_F(AgentTest, ProviderModelWithoutToolUseGetsNoTools) {
  test::TempHome home;
  // The configuration is shared by the whole process, so it is cleared before and after, to keep
  // these rows out of other tests.
  config::testing::reset();
  {
    // The block ends the hold on the shared state before the job runs.
    auto st = config::lock_state();
    st->store.providers = {config::Provider{"p1", "P", "openai", "https://p.example", true, 0}};
    st->store.models = {config::ModelRow{"m1", "p1", "plain", "Plain", true, 0, false}};
  }
  model.answer("", {call("c", "search_web", R"({"query":"x"})")});
  Job j = job(false, false, true);
  // Picks the row above by provider id and model name. The job asks for tools, yet the model call
  // is made without them and the scripted tool call is not carried out.
  j.model = "provider:p1:plain";
  EXPECT_EQ(run_job(j), (Events{"Status(思考中…)", "Failed(模型没有返回内容)"}));
  EXPECT_FALSE(model.seen()[0].tools);
  EXPECT_EQ(model.seen()[0].system.find("search_web"), std::string::npos);
  config::testing::reset();
}

TEST_F(AgentTest, TwoCallsInOneAnswerInOrder) {
  // The first call has no query, so its event shows "…" in place of one; the second names a tool
  // that does not exist.
  model.answer("先看看", {call("a", "search_notes", "{}"), call("b", "lookup", R"({"query":"q"})")});
  model.answer("好");
  auto events = run_job(job(false, false, true));
  EXPECT_EQ(events,
            (Events{"Status(思考中…)", "Delta(先看看)", "ToolCall(search_notes, …)", "ToolDone(search_notes)",
                    "ToolCall(lookup, q)", "ToolDone(lookup)", "Status(思考中…)", "Delta(好)", "Done"}));
  auto seen = model.seen();
  const auto& replies = std::get<msg::Tool>(seen[1].messages.back()).replies;
  // Each call gets its reply, in the order asked. An unknown tool is answered with a text the
  // model can read and does not fail the run.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].result, "没有找到相关结果");
  EXPECT_EQ(replies[1].result, "未知工具 lookup");
  // Neither a missing query nor an unknown tool reaches a search service.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AgentTest, ContinuationsOfACutAnswer) {
  // Tool calls of a cut answer made without tools are dropped.
  for (int i = 0; i < 3; ++i) model.answer("part", {call("c", "search_web", "{}")}, true);
  auto events = run_job(job(false, false, false));
  EXPECT_EQ(events,
            (Events{"Status(思考中…)", "Delta(part)", "Status(继续生成…)", "Delta(part)", "Status(继续生成…)",
                    "Delta(part)", "Notice(生成中断了，已保留写到这里的内容。)", "Done"}));
  auto seen = model.seen();
  // The original question, the partial answer and the request to go on.
  ASSERT_EQ(seen[1].messages.size(), 3u);
  EXPECT_TRUE(std::get<msg::Assistant>(seen[1].messages[1]).calls.empty());
  EXPECT_EQ(std::get<msg::User>(seen[1].messages[2]).text,
            "你的回答在这里中断了。请紧接着写完，不要重复已经写过的内容，也不要重新开头。");

  // Once continued, tools are never offered again.
  model.answer("a", {}, true);
  model.answer("b");
  EXPECT_EQ(run_job(job(false, false, true)).back(), "Done");
  seen = model.seen();
  // Calls 0 to 2 belong to the run before, so 3 is this run's first answer and 4 its continuation.
  EXPECT_TRUE(seen[3].tools);
  EXPECT_FALSE(seen[4].tools);

  // White space counts as no content: the cut answer is not continued, and the run fails although
  // a Delta went out.
  model.answer(" \n", {}, true);
  EXPECT_EQ(run_job(job(false, false, false)),
            (Events{"Status(思考中…)", "Delta( \n)", "Failed(模型没有返回内容)"}));
}

TEST_F(AgentTest, ModelFailureEndsTheRun) {
  // The step fails without streaming, so the failure follows the status directly.
  model.then([](const backend::Turn&, std::stop_token) -> std::expected<Completion, event::Failed> {
    return std::unexpected(event::Failed{"网络超时，稍后再试"});
  });
  EXPECT_EQ(run_job(job(false, false, false)), (Events{"Status(思考中…)", "Failed(网络超时，稍后再试)"}));
  // The failure goes out as the model call gave it, settings button and all.
  model.then([](const backend::Turn&, std::stop_token) -> std::expected<Completion, event::Failed> {
    return std::unexpected(event::Failed{"还没有配置 Tovix Token", true});
  });
  EXPECT_EQ(run_job(job(false, false, false)),
            (Events{"Status(思考中…)", "Failed(还没有配置 Tovix Token, settings)"}));
}

// A model that streams one piece, then waits for the stop and tries to go on.
void streams_until_stopped(ScriptedModel& model, std::atomic<bool>& stopped_seen) {
  // The flag is captured by reference and must outlive the run.
  model.then([&](const backend::Turn& t, std::stop_token stop) -> std::expected<Completion, event::Failed> {
    t.events.send(event::Delta{"半"});
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true, so only the stop ends this wait; the _any variant is needed
    // because its wait accepts a stop token.
    cv.wait(lock, stop, [] { return false; });
    stopped_seen = true;
    // Sent after the stop on purpose: the tests check that this text never reaches the receiver.
    t.events.send(event::Delta{"late"});
    return Completion{"半late", {}, std::nullopt, false};
  });
}

TEST_F(AgentTest, TimeLimitEndsTheRunEvenWhileStreaming) {
  std::atomic<bool> stopped{false};
  streams_until_stopped(model, stopped);
  // The 50 ms limit ends the run in the middle of the stream. The piece already sent stays, and
  // the failure is the last event.
  EXPECT_EQ(run_job(job(false, false, false), Limits{50ms, 8s}),
            (Events{"Status(思考中…)", "Delta(半)", "Failed(解释超时，已停止)"}));
  // Already set when run_job returns, so the step has left its wait by then.
  EXPECT_TRUE(stopped);

  // The limit covers the pre-search too.
  fake.on("POST", "/api/rtrv/search", fake.hang());
  // The search alone could take 8 s, so the 50 ms for the run expire first, and the outcome is a
  // failure rather than a skipped search.
  EXPECT_EQ(run_job(job(true, false, false), Limits{50ms, 8s}),
            (Events{"Status(搜索笔记…)", "Failed(解释超时，已停止)"}));
}

TEST_F(AgentTest, AbortClosesTheChannelAtOnceWithoutAWord) {
  std::atomic<bool> stopped{false};
  streams_until_stopped(model, stopped);
  auto [tx, rx] = event_channel();
  std::stop_source abort;
  // The thread gets its own copy of the sender; the one outside is cleared below, so it has no
  // part in when the channel closes.
  std::thread runner([&, tx = tx] {
    run(job(false, false, false), tx, abort.get_token(), Options{{}, model.fn()});
  });
  tx = EventSender();
  // Receiving both events first makes sure the model is streaming when the abort comes.
  EXPECT_EQ(describe(*rx.recv()), "Status(思考中…)");
  EXPECT_EQ(describe(*rx.recv()), "Delta(半)");
  abort.request_stop();
  EXPECT_EQ(rx.recv(), std::nullopt);  // closed, nothing more
  // Joined before the last checks, so the late piece has been sent by then and would be found if
  // it had got through.
  runner.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(rx.drain().empty());
}

// A true result lets the run go on, with or without hits; false means the failure has been sent
// and the run must end.
TEST(TakeHits, Outcomes) {
  auto [tx, rx] = event_channel();
  std::vector<prompt::Cited> sources;
  // A search that was not started leaves no event and no source.
  EXPECT_TRUE(take_hits(NotStarted{}, "笔记搜索", false, sources, tx));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(take_hits(TaskFailed{"boom"}, "网页搜索", true, sources, tx));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AI] 网页搜索跳过：boom\n");
  EXPECT_TRUE(take_hits(std::vector<tools::SearchHit>{{"t", "s", "", std::nullopt, "1"}}, "笔记搜索", false,
                        sources, tx));
  EXPECT_EQ(sources.size(), 1u);
  // Missing credits end the run, unlike the failed task above, which is only skipped with a
  // notice.
  EXPECT_FALSE(take_hits(http::CallError::credits(), "网页搜索", true, sources, tx));
  auto events = rx.drain();
  // One notice from the failed task and one failure from the credits; the hits themselves send
  // nothing here.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(describe(events[0]), "Notice(网页搜索失败，已跳过)");
  EXPECT_EQ(describe(events[1]), "Failed(Tovix 积分不足，补充后再试)");
}

TEST(AbsorbHits, ResendsTheWholeListAndNumbersOldSources) {
  auto [tx, rx] = event_channel();
  std::vector<prompt::Cited> sources;
  tools::SearchHit known{"笔记", "片段", "", std::nullopt, "n-7"};
  absorb_hits("search_notes", {known}, sources, tx);
  // The same hit comes back under its old number n1 and is not listed twice.
  EXPECT_EQ(absorb_hits("search_notes", {known}, sources, tx), "[ID: n1] 笔记《笔记》：片段\n");
  EXPECT_EQ(absorb_hits("search_web", {}, sources, tx), "没有找到相关结果");
  auto events = rx.drain();
  // One event per call, the search without hits included.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(describe(e), "Sources(n1)");
}

}  // namespace
}  // namespace qv::ai::agent
