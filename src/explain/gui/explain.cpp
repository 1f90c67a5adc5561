/*
 * Turns a request to explain some text into an AI job and shows its events in the popup card.
 * run() checks the text and the token, puts the new run on a card, starts the job and gives the
 * receiving end of its channel to a pump. On each tick the pump drains the channel into a Batch,
 * and apply() folds it into the card, progress first and outcome second. The run id ties these
 * together: card, job and pump carry the same number, so a late batch of an earlier run is
 * dropped.
 */
#include "explain/gui/explain.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "ai/config/keys.h"
#include "ai/config/models.h"
#include "ai/config/store.h"
#include "ai/runtime/runtime.h"
#include "ai/spawn.h"
#include "ai/sync/sync.h"
#include "core/log.h"
#include "core/text.h"
#include "popup/gui/card_view.h"
#include "popup/popup.h"

namespace qv::explain {
namespace {

// The answer text of a Streaming or Done phase.
std::string* answer_text(popup::Phase& phase) {
  // The pointer reaches into the phase itself, so it is good only until the phase is assigned
  // again. Null means that no answer text has arrived yet.
  if (auto* s = std::get_if<popup::Streaming>(&phase)) return &s->text;
  if (auto* d = std::get_if<popup::Done>(&phase)) return &d->text;
  return nullptr;
}

popup::Phase failed(std::string message, bool open_settings) {
  return popup::Failed{popup::Failure{std::move(message), open_settings, true, 3}};
}

}  // namespace

// The pump skips apply() for an empty batch, so an idle tick neither raises the card's revision
// nor notifies the view.
bool Batch::empty() const {
  return !status && !sources && !tool && !error && notices.empty() && text.empty() && !thinking && !done;
}

Controller::Controller(std::unique_ptr<Host> host, Periods periods)
    : host_(std::move(host)), periods_(periods), tasks_(new QObject(qApp)) {}

Controller::~Controller() {
  cancel();
  // Deleting the parent deletes the timers, whose callbacks hold `this`. If the application went
  // first, the QPointer is already null and the delete does nothing.
  delete tasks_.data();
}

void Controller::start() {
  (void)ai::runtime();
  ai::config::hold_keyring();
  ai::on_token(saved_token());
  // A second start() replaces the timer, so two re-sync timers never run side by side.
  delete resync_timer_.data();
  resync_timer_ = new QTimer(tasks_);
  QObject::connect(resync_timer_.data(), &QTimer::timeout, tasks_.data(), [this] { resync_tick(); });
  resync_timer_->start(periods_.resync);
}

void Controller::resync_tick() {
  const std::string token = saved_token();
  // A tick with a blank token or a sync under way is skipped, and the next period tries again.
  if (text::trim(token).empty() || ai::config::is_syncing()) return;
  ai::on_token(token);
}

void Controller::sync_now() {
  const std::string token = saved_token();
  if (token.empty()) {
    ai::config::set_status("还没有配置 Tovix Token");
    return;
  }
  ai::on_token(token);
}

void Controller::run(std::string text, const std::optional<placement::Anchor>& anchor,
                     std::optional<std::string> model) {
  std::string trimmed(text::trim(text));
  if (trimmed.empty()) return;
  // A copy, so the values stay the same through the host calls below.
  const settings::Settings settings = host_->settings();
  if (settings.tovix_token.empty()) {
    host_->show_failure(
        popup::Failure{"还没有配置 Tovix Token，在设置里填好后就能使用 AI 解释。", true, false, 3}, anchor);
    return;
  }

  const std::uint64_t run_id = next_run_++;
  // Stored after the blank-text and token tests, so a refused request leaves the earlier one for
  // retry. `model` is kept as given: when it is none, a retry uses the explain_model set at that
  // time.
  last_ = Pending{anchor, trimmed, model};
  const std::string reference = model.value_or(settings.ai.explain_model);
  // The card must carry run_id before the pump starts, or apply() would reject the batches.
  // Without a card no job is started.
  if (!show_run(trimmed, anchor, run_id, popup::ModelTag{reference, ai::config::resolve(reference).label()}))
    return;

  ai::Job job{trimmed,
              settings.tovix_token,
              settings.primary_language,
              reference,
              settings.ai.explain_prompt,
              settings.ai.web_search,
              settings.ai.notes,
              true};
  auto [tx, rx] = ai::event_channel();
  ai::AbortHandle handle = ai::spawn_job(std::move(job), std::move(tx));
  // One job is tracked at a time. The pump of the aborted one goes on until its channel closes,
  // but its batches carry the old id.
  if (job_) job_->abort.abort();
  job_ = RunningJob{run_id, std::move(handle)};
  spawn_pump(std::move(rx), run_id);
}

bool Controller::show_run(const std::string& text, const std::optional<placement::Anchor>& anchor,
                          std::uint64_t run_id, popup::ModelTag tag) {
  popup::gui::CardView* view = host_->card_view();
  // An open explanation card is restarted where it stands and `anchor` is not used; any other card
  // is replaced through open_card().
  if (view && view->card().explanation) {
    view->card().restart_explain(run_id, std::move(tag));
    view->notify();
    return true;
  }
  auto card = popup::Popup::create(popup::kTitleExplain, text, popup::Waiting{}, "");
  card.explanation = true;
  card.run = run_id;
  card.status = "准备中…";
  card.model = std::move(tag);
  return host_->open_card(std::move(card), anchor);
}

// Drains the run's channel every tick into its card until the channel closes.
void Controller::spawn_pump(ai::EventReceiver events, std::uint64_t run_id) {
  auto* timer = new QTimer(tasks_);
  timer->setObjectName("explain-pump");
  timer->setInterval(periods_.pump);
  // The timer's connection and the single shot each keep a copy of `tick`, and both copies must
  // read the same channel.
  auto rx = std::make_shared<ai::EventReceiver>(std::move(events));
  auto tick = [this, timer, rx, run_id] {
    // The single shot can still fire after the timer was stopped and before deleteLater() takes
    // effect; this makes such a call do nothing.
    if (!timer->isActive()) return;
    const Batch batch = drain(*rx);
    // Applied before the closed test, so events drained in the last tick still reach the card.
    if (!batch.empty()) apply(run_id, batch);
    if (batch.closed) {
      timer->stop();
      timer->deleteLater();
    }
  };
  QObject::connect(timer, &QTimer::timeout, timer, tick);
  timer->start();
  // The first drain comes at once, not one tick later.
  QTimer::singleShot(0, timer, tick);
}

void Controller::retry() {
  // last() gives a copy, which keeps the anchor passed by reference valid while run() overwrites
  // last_.
  if (auto pending = last()) run(pending->text, pending->anchor, pending->model);
}

void Controller::rerun_with(std::string model) {
  auto pending = last();
  if (!pending) return;
  run(std::move(pending->text), pending->anchor, std::move(model));
}

void Controller::cancel() {
  if (job_) job_->abort.abort();
  job_.reset();
}

std::optional<std::uint64_t> Controller::running_job() const {
  return job_ ? std::optional(job_->run) : std::nullopt;
}

Batch drain(ai::EventReceiver& events) {
  Batch b;
  for (ai::Event& e : events.drain()) {
    // Notices and answer text pile up within a batch, while a later status, tool call or source
    // list replaces the earlier one: deltas "ab" and "c" give "abc", two statuses leave the
    // second.
    std::visit(
        [&b](auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          if constexpr (std::is_same_v<T, ai::event::Status>)
            b.status = std::move(ev.text);
          else if constexpr (std::is_same_v<T, ai::event::Notice>)
            b.notices.push_back(std::move(ev.text));
          else if constexpr (std::is_same_v<T, ai::event::Thinking>)
            b.thinking = true;
          else if constexpr (std::is_same_v<T, ai::event::Delta>)
            b.text += ev.text;
          else if constexpr (std::is_same_v<T, ai::event::ToolCall>)
            b.tool = fmt::format("正在调用 {}：{}", ev.name, ev.query);
          else if constexpr (std::is_same_v<T, ai::event::Sources>)
            b.sources = std::move(ev.list);
          else if constexpr (std::is_same_v<T, ai::event::Done>)
            b.done = true;
          else if constexpr (std::is_same_v<T, ai::event::Failed>) {
            // The cause goes to the log alone, and the card shows just the text. It is read before
            // the event is moved from.
            if (!ev.cause.empty()) log_line(fmt::format("[AI] {}：{}", ev.text, ev.cause));
            b.error = std::move(ev);
          }
        },
        e);
  }
  b.closed = events.closed();
  return b;
}

namespace {

// Status, notices, sources and answer text, as they arrive.
void fold_progress(popup::Popup& card, const Batch& batch) {
  // The order below decides which status wins: a plain status first, then thinking or a tool call
  // over it, and answer text clears them all.
  if (batch.status) card.status = *batch.status;
  card.notices.insert(card.notices.end(), batch.notices.begin(), batch.notices.end());
  if (batch.sources) {
    card.citations.clear();
    for (const ai::Source& s : *batch.sources)
      card.citations.push_back(popup::Citation{s.id, s.title, s.domain, s.snippet, s.url, s.note_id});
    // The list was replaced whole, so a value set for the old one must not carry over.
    card.copied_citation.reset();
  }
  if (batch.thinking && batch.text.empty() && !batch.tool && !batch.error) {
    card.status = "思考中…";
  } else if (batch.tool) {
    card.status = *batch.tool;
  }
  if (!batch.text.empty()) {
    if (std::string* answer = answer_text(card.phase)) {
      *answer += batch.text;
    } else {
      card.phase = popup::Streaming{batch.text};
    }
    card.status.clear();
  }
}

// A failure or the end of the stream settles the card's phase.
void settle(popup::Popup& card, const Batch& batch) {
  // An error wins over `done` in the same batch. One that asks for the settings replaces the
  // answer however long it is; otherwise an answer of 20 or more trimmed characters is kept as
  // Done, while one of 19 gives way to the failure.
  if (batch.error) {
    const std::string* answer = answer_text(card.phase);
    if (batch.error->open_settings) {
      card.phase = failed(batch.error->text, true);
    } else if (answer && text::char_count(text::trim(*answer)) >= 20) {
      // Done copies the text before the assignment destroys the phase that `answer` points into.
      card.phase = popup::Done{*answer};
      const bool noted = std::ranges::any_of(
          card.notices, [](const std::string& n) { return n.find("生成中断") != std::string::npos; });
      if (!noted) card.notices.push_back("生成中断了，已保留写到这里的内容。");
    } else {
      card.phase = failed(batch.error->text, false);
    }
    card.status.clear();
  } else if (batch.done) {
    // fold_progress() ran first, so text that came in the same batch as `done` counts. An answer
    // of white space alone is a failure.
    const std::string* answer = answer_text(card.phase);
    if (answer && !text::trim(*answer).empty()) {
      card.phase = popup::Done{*answer};
    } else {
      card.phase = failed("模型没有返回内容", false);
    }
    card.status.clear();
  }
}

}  // namespace

void Controller::apply(std::uint64_t run_id, const Batch& batch) {
  popup::gui::CardView* view = host_->card_view();
  if (!view) return;
  popup::Popup& card = view->card();
  // The card may have been restarted or replaced since this run began.
  if (card.run != run_id) return;
  fold_progress(card, batch);
  settle(card, batch);
  ++card.revision;
  view->notify();
}

}  // namespace qv::explain
