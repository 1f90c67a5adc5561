/*
 * Carries a job from its first search to its last event. run() ties the abort callback and the
 * time limit to one stop source, then hands over to run_inner(), which resolves the model,
 * searches ahead, builds the prompts and enters the model loop. The Run object holds what the
 * steps share: the sources grow with the searches, and the conversation grows with each tool step
 * or continuation. A step that returns false or nullopt means the run is over, either stopped or
 * already given its last event, so callers just return.
 */
#include "ai/agent/agent.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "ai/agent/detail/blocking.h"
#include "ai/config/models.h"
#include "ai/job/deadline.h"
#include "ai/tools/tools.h"
#include "core/log.h"
#include "core/text.h"

namespace qv::ai::agent {
namespace {

// A step is one model turn that asks for tools, however many calls it holds. With 3, the turns
// starting at counts 0, 1 and 2 may call tools, and the next one must answer.
constexpr std::uint32_t kMaxToolSteps = 3;
constexpr std::uint32_t kMaxContinuations = 2;
// The run broke off for a reason of the program's own; the reason goes with it.
constexpr const char* kBrokenOff = "解释中断";

using Msg = backend::Msg;

bool blank(std::string_view s) { return text::trim(s).empty(); }

struct Run {
  Run(Job j, EventSender e, std::stop_token h, Options o)
      : job(std::move(j)), events(std::move(e)), halt(std::move(h)), options(std::move(o)) {}

  Job job;
  EventSender events;
  std::stop_token halt;
  Options options;

  config::RuntimeModel model;
  // Filled by the pre-search and then by tool calls; each Sources event carries the whole list so
  // far.
  std::vector<prompt::Cited> sources;
  bool tools_on = false;
  std::string system;
  std::vector<Msg> conversation;
  std::uint32_t tool_steps = 0;
  std::uint32_t continuations = 0;

  void send(Event e) const { events.send(std::move(e)); }
  // The run's last word; a racing time-out cannot add another after it.
  void finish(Event e) const { events.send_last(std::move(e)); }
  bool halted() const { return halt.stop_requested(); }

  bool prefetch();
  void model_loop();
  std::optional<backend::ToolReply> carry_out(const backend::FnCall& call);
};

// A pre-search task's result, or not started.
Outcome join_opt(std::optional<Blocking<tools::Hits>>& task, std::stop_token halt, bool& stopped) {
  if (!task) return NotStarted{};
  std::optional<tools::Hits> hits;
  switch (task->wait(halt, hits)) {
    case Blocking<tools::Hits>::Status::Stopped:
      // The flag is needed because NotStarted also stands for a search nobody wanted, after which
      // the run goes on.
      stopped = true;
      return NotStarted{};
    case Blocking<tools::Hits>::Status::Failed:
      return TaskFailed{task->failure()};
    case Blocking<tools::Hits>::Status::Ready:
      break;
  }
  // Ready guarantees that the optional is filled; the inner check tells a search that returned an
  // error from one that returned hits.
  if (!*hits) return hits->error();
  return std::move(**hits);
}

// False means the run must end: it was stopped, or take_hits() has already sent the last event.
bool Run::prefetch() {
  const std::string query = prompt::retrieval_query(job.text);
  const bool notes = job.notes && !query.empty();
  const bool web = job.web_search && prompt::should_search_web(job.text);
  if (notes && web) {
    send(event::Status{"搜索笔记和网页…"});
  } else if (notes) {
    send(event::Status{"搜索笔记…"});
  } else if (web) {
    send(event::Status{"搜索网页…"});
  }

  const auto timeout = options.limits.search;
  // Both tasks are started before either is awaited, so their time limits (8 seconds each by
  // default) can overlap instead of adding up.
  std::optional<Blocking<tools::Hits>> note_task, web_task;
  if (notes) {
    // Token, query and limit are captured by value because the work may outlive a stopped run; a
    // reference into Run would dangle.
    note_task = Blocking<tools::Hits>::start([token = job.token, query, timeout] {
      return tools::search_notes(token, query, tools::kNotesTopK, timeout);
    });
  }
  if (web) {
    web_task = Blocking<tools::Hits>::start([token = job.token, query, timeout] {
      return tools::search_web(token, query, tools::kWebLimit, timeout);
    });
  }
  bool stopped = false;
  Outcome note_outcome = join_opt(note_task, halt, stopped);
  if (stopped) return false;
  Outcome web_outcome = join_opt(web_task, halt, stopped);
  if (stopped) return false;

  // Notes are folded in before web hits whichever search ends first, which keeps the order of the
  // sources stable.
  if (!take_hits(std::move(note_outcome), "笔记搜索", false, sources, events)) return false;
  if (!take_hits(std::move(web_outcome), "网页搜索", true, sources, events)) return false;
  if (!sources.empty()) send(event::Sources{prompt::to_sources(sources)});
  return true;
}

// Runs one call and gives the reply for the model, or nullopt once the run is stopped. A tool that
// throws still yields a reply, so the model can go on without it.
std::optional<backend::ToolReply> Run::carry_out(const backend::FnCall& call) {
  const std::string query = tools::query_arg(call.arguments);
  send(event::ToolCall{call.name,
                       query.empty() ? std::string("…") : std::string(text::take_chars(query, 40))});

  auto task = Blocking<tools::ToolResult>::start(
      [name = call.name, args = call.arguments, token = job.token, timeout = options.limits.search] {
        return tools::execute(name, args, token, timeout);
      });
  std::optional<tools::ToolResult> result;
  std::string text;
  switch (task.wait(halt, result)) {
    case Blocking<tools::ToolResult>::Status::Stopped:
      return std::nullopt;
    case Blocking<tools::ToolResult>::Status::Failed:
      log_line(fmt::format("[AI] 工具 {} 执行失败：{}", call.name, task.failure()));
      text = "工具执行失败";
      break;
    case Blocking<tools::ToolResult>::Status::Ready:
      if (auto* hits = std::get_if<std::vector<tools::SearchHit>>(&*result)) {
        text = absorb_hits(call.name, std::move(*hits), sources, events);
      } else {
        text = std::move(std::get<std::string>(*result));
      }
      break;
  }
  send(event::ToolDone{call.name});
  return backend::ToolReply{call.id, call.name, std::move(text)};
}

void Run::model_loop() {
  const CompleteFn& complete = options.complete;
  while (!halted()) {
    const bool offer = tools_on && tool_steps < kMaxToolSteps && continuations == 0;
    // This can be added only once: the turn it precedes offers no tools, so that turn either ends
    // the run or raises continuations above 0.
    if (tools_on && tool_steps == kMaxToolSteps && continuations == 0) {
      conversation.push_back(backend::msg::User{"请直接作答，不要再调用工具。"});
    }
    send(event::Status{continuations > 0 ? "继续生成…" : "思考中…"});

    // The turn copies the system text and the conversation but only refers to the model, token and
    // events, so it must not outlive this Run.
    backend::Turn turn{system, conversation, offer, model, job.token, events};
    auto result = complete ? complete(turn, halt) : backend::complete(turn, halt);
    // Checked before the result, since a stopped call comes back as an empty failure that must not
    // be reported.
    if (halted()) return;
    if (!result) {
      finish(std::move(result.error()));
      return;
    }
    backend::Completion& done = *result;

    if (!done.calls.empty() && offer) {
      ++tool_steps;
      // The assistant message with its calls must come before the Tool message, whose replies
      // answer those calls in the same order.
      conversation.push_back(backend::msg::Assistant{done.text, done.calls, done.reasoning});
      std::vector<backend::ToolReply> replies;
      for (const auto& call : done.calls) {
        auto reply = carry_out(call);
        if (!reply) return;
        replies.push_back(std::move(*reply));
      }
      conversation.push_back(backend::msg::Tool{std::move(replies)});
      continue;
    }

    if (done.cut) {
      // A cut answer is continued at most twice; a third cut keeps the streamed text and ends with
      // a notice. A blank one gives the model nothing to continue from, so it fails at once.
      if (continuations < kMaxContinuations && !blank(done.text)) {
        ++continuations;
        conversation.push_back(backend::msg::Assistant{done.text, {}, done.reasoning});
        conversation.push_back(backend::msg::User{
            "你的回答在这里中断了。请紧接着写完，不要重复已经写过的内容，也不要重新开头。"});
        continue;
      }
      if (blank(done.text)) {
        finish(event::Failed{"模型没有返回内容"});
      } else {
        send(event::Notice{"生成中断了，已保留写到这里的内容。"});
        finish(event::Done{});
      }
      return;
    }

    if (blank(done.text)) {
      finish(event::Failed{"模型没有返回内容"});
    } else {
      finish(event::Done{});
    }
    return;
  }
}

void run_inner(Run& r) {
  r.model = config::resolve(r.job.model);
  // The pre-search has to come before the user prompt, which is built from the sources it found.
  if (!r.prefetch()) return;
  r.tools_on = r.job.tools_allowed && (r.model.is_official() || r.model.third_party()->tool_usage);
  r.system = prompt::system_prompt(r.job.language, r.tools_on, r.job.prompt);
  r.conversation.push_back(backend::msg::User{prompt::user_prompt(r.job.text, r.sources)});
  r.model_loop();
}

}  // namespace

bool take_hits(Outcome outcome, std::string_view label, bool is_web, std::vector<prompt::Cited>& sources,
               const EventSender& events) {
  if (auto* hits = std::get_if<std::vector<tools::SearchHit>>(&outcome)) {
    prompt::absorb(sources, std::move(*hits), is_web);
    return true;
  }
  if (auto* err = std::get_if<http::CallError>(&outcome)) {
    const std::string text = http::CallError::for_search(*err, label);
    if (err->kind() == http::CallError::Kind::Token || err->kind() == http::CallError::Kind::Credits) {
      // Both kinds end the run, but only a rejected token sets the flag; missing credits leave it
      // false.
      events.send_last(event::Failed{text, err->kind() == http::CallError::Kind::Token});
      return false;
    }
    // Printed for every skipped search: each one is its own failure.
    log_line(fmt::format("[AI] {}跳过：{}", label, err->debug()));
    events.send(event::Notice{fmt::format("{}，已跳过", text)});
    return true;
  }
  if (auto* failed = std::get_if<TaskFailed>(&outcome)) {
    log_line(fmt::format("[AI] {}跳过：{}", label, failed->why));
    events.send(event::Notice{fmt::format("{}失败，已跳过", label)});
  }
  // A search that was not started also ends up here and changes nothing.
  return true;
}

std::string absorb_hits(std::string_view name, std::vector<tools::SearchHit> hits,
                        std::vector<prompt::Cited>& sources, const EventSender& events) {
  // Every tool name other than search_notes counts its hits as web results.
  const bool is_web = name != "search_notes";
  auto shown = prompt::absorb(sources, std::move(hits), is_web);
  if (!sources.empty()) events.send(event::Sources{prompt::to_sources(sources)});
  return shown.empty() ? std::string("没有找到相关结果") : prompt::format_block(shown);
}

void run(Job job, EventSender events, std::stop_token abort, Options options) {
  std::stop_source halt;
  // An abort silences the run at once, even while its thread is still unwinding.
  std::stop_callback on_abort(abort, [&] {
    events.close();
    halt.request_stop();
  });

  // The time-out message goes out before the stop, which makes it the last word ahead of whatever
  // the unwinding run would send.
  Thread watchdog = deadline(options.limits.run, [&] {
    events.send_last(event::Failed{"解释超时，已停止"});
    halt.request_stop();
  });

  // The events are copied, not moved, because both callbacks above still use the local one.
  Run r(std::move(job), events, halt.get_token(), std::move(options));
  // Nothing thrown leaves the run: it ends it, with its reason.
  try {
    // If the abort was requested beforehand, the callback ran during its own construction, and no
    // work is begun.
    if (!r.halted()) run_inner(r);
  } catch (const std::exception& e) {
    r.finish(event::Failed{kBrokenOff, false, e.what()});
  } catch (...) {
    r.finish(event::Failed{kBrokenOff, false, "an exception of no known type"});
  }
  // The watchdog refers to events and halt on this stack, so it is joined before they go away.
  watchdog.stop_and_join();
  events.close();
}

}  // namespace qv::ai::agent
