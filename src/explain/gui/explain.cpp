#include "explain/gui/explain.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "ai/config/models.h"
#include "ai/config/store.h"
#include "ai/runtime/runtime.h"
#include "ai/spawn.h"
#include "ai/sync/sync.h"
#include "app/gui/popups.h"
#include "app/gui/state.h"
#include "core/text.h"
#include "popup/gui/card_view.h"
#include "popup/popup.h"

namespace qv::explain {
namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> NEXT{1};

std::mutex last_mutex;
std::optional<Pending> LAST;

struct RunningJob {
  std::uint64_t run = 0;
  ai::AbortHandle abort;
};
std::mutex job_mutex;
std::optional<RunningJob> JOB;

std::chrono::milliseconds resync_period = 600s;
std::chrono::milliseconds pump_period = 50ms;
QPointer<QTimer> resync_timer;

// An application without State counts as one without a token.
std::string saved_token() {
  return app::gui::state_installed() ? app::gui::state().settings.tovix_token : std::string();
}

void resync_tick() {
  const std::string token = saved_token();
  if (text::trim(token).empty() || ai::config::is_syncing()) return;
  ai::on_token(token);
}

popup::gui::CardView* open_card() {
  if (!app::gui::state_installed()) return nullptr;
  return qobject_cast<popup::gui::CardView*>(app::gui::state().popup.data());
}

// The answer text of a Streaming or Done phase.
std::string* answer_text(popup::Phase& phase) {
  if (auto* s = std::get_if<popup::Streaming>(&phase)) return &s->text;
  if (auto* d = std::get_if<popup::Done>(&phase)) return &d->text;
  return nullptr;
}

popup::Phase failed(std::string message, bool open_settings) {
  return popup::Failed{popup::Failure{std::move(message), open_settings, true, 3}};
}

bool names_credential(const std::string& message) {
  return message.find("Token") != std::string::npos || message.find("API Key") != std::string::npos ||
         message.find("密钥") != std::string::npos;
}

// Drains the run's channel every tick into its card until the channel closes.
// The timer belongs to the application, so the pump ends with it.
void spawn_pump(ai::EventReceiver events, std::uint64_t run_id) {
  auto* timer = new QTimer(qApp);
  timer->setObjectName("explain-pump");
  timer->setInterval(pump_period);
  auto rx = std::make_shared<ai::EventReceiver>(std::move(events));
  auto tick = [timer, rx, run_id] {
    if (!timer->isActive()) return;
    const Batch batch = drain(*rx);
    const bool app_gone = !app::gui::state_installed();
    if (!batch.empty() && !app_gone) apply(run_id, batch);
    if (batch.closed || app_gone) {
      timer->stop();
      timer->deleteLater();
    }
  };
  QObject::connect(timer, &QTimer::timeout, timer, tick);
  timer->start();
  // The first drain comes at once, not one tick later.
  QTimer::singleShot(0, timer, tick);
}

}  // namespace

bool Batch::empty() const {
  return !status && !sources && !tool && !error && notices.empty() && text.empty() && !thinking && !done;
}

void start() {
  (void)ai::runtime();
  ai::on_token(saved_token());
  delete resync_timer.data();
  resync_timer = new QTimer(qApp);
  QObject::connect(resync_timer.data(), &QTimer::timeout, resync_timer.data(), resync_tick);
  resync_timer->start(resync_period);
}

void sync_now() {
  const std::string token = saved_token();
  if (token.empty()) {
    ai::config::set_status("还没有配置 Tovix Token");
    return;
  }
  ai::on_token(token);
}

void run(std::string text, const std::optional<placement::Anchor>& anchor, std::optional<std::string> model) {
  std::string trimmed(text::trim(text));
  if (trimmed.empty()) return;
  const settings::Settings settings = app::gui::state().settings;
  if (settings.tovix_token.empty()) {
    app::gui::show_and_translate(
        popup::kTitleExplain,
        popup::Failure{"还没有配置 Tovix Token，在设置里填好后就能使用 AI 解释。", true, false, 3}, "", false,
        anchor);
    return;
  }

  const std::uint64_t run_id = NEXT.fetch_add(1);
  {
    std::lock_guard lock(last_mutex);
    LAST = Pending{anchor, trimmed, model};
  }
  const std::string reference = model.value_or(settings.ai.explain_model);
  popup::ModelTag tag{reference, ai::config::resolve(reference).label()};

  popup::gui::CardView* view = open_card();
  if (view && view->card().explanation) {
    view->card().restart_explain(run_id, std::move(tag));
    view->notify();
  } else {
    auto card = popup::Popup::create(popup::kTitleExplain, trimmed, popup::Waiting{}, "");
    card.explanation = true;
    card.run = run_id;
    card.status = "准备中…";
    card.model = std::move(tag);
    if (!app::gui::open_popup(std::move(card), anchor)) return;
  }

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
  {
    std::lock_guard lock(job_mutex);
    if (JOB) JOB->abort.abort();
    JOB = RunningJob{run_id, std::move(handle)};
  }
  spawn_pump(std::move(rx), run_id);
}

void rerun_with(std::string model) {
  auto pending = last();
  if (!pending) return;
  run(std::move(pending->text), pending->anchor, std::move(model));
}

std::optional<Pending> last() {
  std::lock_guard lock(last_mutex);
  return LAST;
}

void cancel() {
  std::lock_guard lock(job_mutex);
  if (JOB) JOB->abort.abort();
  JOB.reset();
}

Batch drain(ai::EventReceiver& events) {
  Batch b;
  for (ai::Event& e : events.drain()) {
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
          else if constexpr (std::is_same_v<T, ai::event::Failed>)
            b.error = std::move(ev.text);
        },
        e);
  }
  b.closed = events.closed();
  return b;
}

void apply(std::uint64_t run_id, const Batch& batch) {
  popup::gui::CardView* view = open_card();
  if (!view) return;
  popup::Popup& card = view->card();
  if (card.run != run_id) return;

  if (batch.status) card.status = *batch.status;
  card.notices.insert(card.notices.end(), batch.notices.begin(), batch.notices.end());
  if (batch.sources) {
    card.citations.clear();
    for (const ai::Source& s : *batch.sources)
      card.citations.push_back(popup::Citation{s.id, s.title, s.domain, s.snippet, s.url, s.note_id});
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
  if (batch.error) {
    const std::string* answer = answer_text(card.phase);
    if (names_credential(*batch.error)) {
      card.phase = failed(*batch.error, true);
    } else if (answer && text::char_count(text::trim(*answer)) >= 20) {
      card.phase = popup::Done{*answer};
      const bool noted = std::ranges::any_of(
          card.notices, [](const std::string& n) { return n.find("生成中断") != std::string::npos; });
      if (!noted) card.notices.push_back("生成中断了，已保留写到这里的内容。");
    } else {
      card.phase = failed(*batch.error, false);
    }
    card.status.clear();
  } else if (batch.done) {
    const std::string* answer = answer_text(card.phase);
    if (answer && !text::trim(*answer).empty()) {
      card.phase = popup::Done{*answer};
    } else {
      card.phase = failed("模型没有返回内容", false);
    }
    card.status.clear();
  }
  ++card.revision;
  view->notify();
}

namespace testing {

void set_periods(std::chrono::milliseconds resync, std::chrono::milliseconds pump) {
  resync_period = resync;
  pump_period = pump;
}

std::optional<std::uint64_t> running_job() {
  std::lock_guard lock(job_mutex);
  return JOB ? std::optional(JOB->run) : std::nullopt;
}

void reset() {
  delete resync_timer.data();
  cancel();
  {
    std::lock_guard lock(last_mutex);
    LAST.reset();
  }
  NEXT = 1;
}

}  // namespace testing

}  // namespace qv::explain
