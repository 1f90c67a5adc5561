/*
 * Runs the explain, model and search diagnostics and prints their progress to standard output. An
 * explanation runs as a detached task that sends events into a channel, while the calling thread
 * takes them out in `print_run` and hands each to a `Printer` until one ends the run. The printer
 * gathers the answer and its sources on the way, because the closing summary needs both complete.
 * Where the stored model configuration matters, `config::prepare` runs first, so that
 * configuration left by a different token is wiped before it is used.
 */
#include "ai/cli_explain.h"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "ai/agent/agent.h"
#include "ai/cli.h"
#include "ai/config/commit.h"
#include "ai/config/models.h"
#include "ai/prompt/prompt.h"
#include "ai/runtime/runtime.h"
#include "ai/spawn.h"
#include "ai/tools/tools.h"
#include "core/text.h"
#include "explain_text/explain_text.h"
#include "settings/settings.h"

namespace qv::ai {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is changed. The cast drops fractions: 1.9 ms
// is reported as 1.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Model text goes out byte for byte, a NUL included.
void out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  // Flushing after every piece makes streamed text appear as it arrives instead of waiting for a
  // full buffer.
  std::fflush(stdout);
}

// Holds what must outlive a single event during one run: the joined answer, the latest source list
// and the timing.
struct Printer {
  explicit Printer(Clock::time_point started) : start(started) {}

  Clock::time_point start;
  std::string answer;
  std::vector<Source> sources;
  // True while a row of Thinking events has already been announced.
  bool thinking_shown = false;
  // Time from the start to the first Delta; stays empty if no text ever came.
  std::optional<long long> first_delta_ms;

  // Some result once the run is over.
  std::optional<Result<void>> on(Event& e) {
    if (auto* s = std::get_if<event::Status>(&e)) {
      out(fmt::format("[状态] {}\n", s->text));
    } else if (auto* n = std::get_if<event::Notice>(&e)) {
      out(fmt::format("[提示] {}\n", n->text));
    } else if (std::holds_alternative<event::Thinking>(e)) {
      // One line stands for a whole row of Thinking events. A Delta resets the flag, so thinking
      // that resumes after some text is announced again.
      if (!thinking_shown) out("[状态] 思考中…\n");
      thinking_shown = true;
    } else if (auto* d = std::get_if<event::Delta>(&e)) {
      out(d->text);
      answer += d->text;
      if (!first_delta_ms) first_delta_ms = ms_since(start);
      thinking_shown = false;
    } else if (auto* c = std::get_if<event::ToolCall>(&e)) {
      out(fmt::format("\n[工具] {}：{}\n", c->name, c->query));
    } else if (auto* t = std::get_if<event::ToolDone>(&e)) {
      out(fmt::format("[工具完成] {}\n", t->name));
    } else if (auto* list = std::get_if<event::Sources>(&e)) {
      // A new list replaces the earlier one. It is moved out of the event, which is why `on` takes
      // a mutable reference.
      sources = std::move(list->list);
    } else if (std::holds_alternative<event::Done>(e)) {
      done();
      return Result<void>{};
    } else if (auto* f = std::get_if<event::Failed>(&e)) {
      out(fmt::format("\n[失败] 总计 {} ms\n", ms_since(start)));
      // When a cause is known it becomes the error itself, with the event's text as its context;
      // otherwise the text alone is the error.
      if (!f->cause.empty()) return fail(Error(f->cause).context(f->text));
      return fail(f->text);
    }
    return std::nullopt;
  }

  // Prints the summary. The raw answer has already been streamed, so this runs the joined text
  // through `explain_text::project` and shows the plain form, then the cited sources, then the
  // timings.
  void done() {
    out("\n");
    std::vector<std::string> ids;
    for (const auto& s : sources) ids.push_back(s.id);
    auto p = explain_text::project(answer, ids, false);
    out(fmt::format("[整理后]\n{}\n", p.plain));
    out(fmt::format("[来源] 引用 {} 个，检索到 {} 个\n", p.cited.size(), sources.size()));
    // `n` is the printed number and starts at 1, so `cited[0]` is listed as [1].
    for (std::size_t n = 1; n <= p.cited.size(); ++n) {
      auto it = std::find_if(sources.begin(), sources.end(),
                             [&](const Source& s) { return s.id == p.cited[n - 1]; });
      // A cited id with no matching source is skipped but keeps its number: if the second of three
      // is unknown, [1] and [3] are printed.
      if (it == sources.end()) continue;
      if (!it->domain.empty()) {
        out(fmt::format("[{}] {} · {} ({})\n", n, it->title, it->domain, it->id));
      } else {
        out(fmt::format("[{}] {} ({})\n", n, it->title, it->id));
      }
    }
    if (first_delta_ms) {
      out(fmt::format("[完成] 首字 {} ms，总计 {} ms\n", *first_delta_ms, ms_since(start)));
    } else {
      out(fmt::format("[完成] 总计 {} ms\n", ms_since(start)));
    }
  }
};

}  // namespace

// Blocks on the calling thread until the run ends.
Result<void> print_run(EventReceiver& events, Clock::time_point start) {
  Printer printer(start);
  // `recv` gives nothing once the channel is closed, so leaving the loop this way means neither
  // Done nor Failed was seen, and that is reported as an interruption.
  while (auto e = events.recv()) {
    if (auto end = printer.on(*e)) return std::move(*end);
  }
  return fail("解释中断");
}

// The token and the text are checked before `config::prepare`, so a call that cannot run leaves
// the stored configuration alone.
Result<void> explain_cli(std::string words) {
  const Runtime& rt = runtime();
  const settings::Settings settings = settings::Settings::load();
  if (settings.tovix_token.empty()) return fail("还没有配置 Tovix Token");
  // Bytes that are no part of a character become U+FFFD, as everywhere a text
  // is read: the rest is still worth explaining, and requests carry UTF-8 only.
  const std::string readable = qv::text::to_valid_utf8(words);
  std::string text(qv::text::trim(readable));
  if (text.empty()) return fail("没有可解释的文字");
  config::prepare(settings.tovix_token);

  // Everything the run needs is copied from one settings snapshot, so the task does not refer to
  // this function's locals.
  Job job{text,
          settings.tovix_token,
          settings.primary_language,
          settings.ai.explain_model,
          settings.ai.explain_prompt,
          settings.ai.web_search,
          settings.ai.notes,
          false};
  auto [sender, receiver] = event_channel();
  // Taken before the task is spawned, so the reported times include the wait for it to start.
  const auto start = Clock::now();
  // Detached: the run cannot be cancelled from here.
  rt.spawn([job = std::move(job), sender = std::move(sender)](std::stop_token) mutable {
    agent::run(std::move(job), std::move(sender));
  });
  return print_run(receiver, start);
}

// Lists the models without a reference, or tests the one given. Listing also works without a
// token: `prepare` then wipes the configuration and only the built-in entries remain.
Result<void> models_cli(std::optional<std::string> reference) {
  runtime();
  const settings::Settings settings = settings::Settings::load();
  config::prepare(settings.tovix_token);

  if (!reference) {
    for (const auto& section : config::model_sections()) {
      out(fmt::format("{}\n", section.title));
      for (const auto& item : section.items) {
        // The star marks the entry whose id equals the configured reference. A configured model
        // that is no longer listed leaves every row unmarked.
        out(fmt::format(" {} {}  ({}){}\n", item.id == settings.ai.explain_model ? "*" : " ", item.label,
                        item.id, item.tools ? "  [工具]" : ""));
      }
    }
    return {};
  }

  // The label names what the reference resolves to, which can be a fallback: a `provider:`
  // reference to an unknown model shows as Tovix · Flash.
  out(fmt::format("测试 {}…\n", config::resolve(*reference).label()));
  auto pending = probe(*reference, settings.tovix_token);
  ProbeResult result;
  try {
    // Waits for the probe. An exception here means the probe broke off, while a probe that ran and
    // failed comes back as an error in `result`.
    result = pending.get();
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("测试被中断"));
  }
  if (!result) return fail(result.error());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(result->elapsed).count();
  out(fmt::format("可用：{} ms，回复「{}」\n", ms, result->reply));
  return {};
}

// Times both searches over five passes. A failed search is printed in its place and does not stop
// the rest, so the command succeeds once the token check has passed.
Result<void> search_check_cli(std::string words, std::uint64_t timeout_seconds) {
  const settings::Settings settings = settings::Settings::load();
  const std::string& token = settings.tovix_token;
  if (token.empty()) return fail("还没有配置 Tovix Token");
  const std::string query = prompt::retrieval_query(words);
  // Seconds beyond what milliseconds can count are as good as no limit.
  const auto timeout = std::chrono::milliseconds(
      std::min<std::uint64_t>(timeout_seconds, std::chrono::milliseconds::max().count() / 1000) * 1000);

  auto describe = [](const tools::Hits& r) {
    return r ? fmt::format("{} 条", r->size()) : fmt::format("失败 {}", r.error().debug());
  };
  // The searches run one after the other so that each time covers a single request.
  for (int pass = 1; pass <= 5; ++pass) {
    auto t0 = Clock::now();
    auto notes = tools::search_notes(token, query, tools::kNotesTopK, timeout);
    auto note_ms = ms_since(t0);
    auto t1 = Clock::now();
    auto web = tools::search_web(token, query, tools::kWebLimit, timeout);
    auto web_ms = ms_since(t1);
    out(fmt::format("第 {} 次  笔记 {} ms {}  网页 {} ms {}\n", pass, note_ms, describe(notes), web_ms,
                    describe(web)));
  }
  return {};
}

}  // namespace qv::ai
