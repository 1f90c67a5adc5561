/*
 * Starts agent jobs and connectivity tests as tasks on the shared runtime, so neither entry point
 * waits for the model. A job's handle holds the stop source of its task. A probe sends one short
 * chat turn and ends with an answer, an exception, the time limit or the runtime quitting; the
 * last two go through one stop source, whose token the backend call receives.
 */
#include "ai/spawn.h"

#include <fmt/format.h>

#include "ai/backend/backend.h"
#include "ai/config/models.h"
#include "ai/job/deadline.h"
#include "ai/runtime/runtime.h"
#include "core/log.h"
#include "core/text.h"

namespace qv::ai {

AbortHandle spawn_job(Job job, EventSender events, agent::Options options) {
  return AbortHandle(runtime().spawn([job = std::move(job), events = std::move(events),
                                      options = std::move(options)](std::stop_token stop) mutable {
    agent::run(std::move(job), std::move(events), stop, std::move(options));
  }));
}

namespace {

ProbeResult run_probe(const std::string& model_ref, const std::string& token, const ProbeOptions& options,
                      std::stop_token quit) {
  const auto started = options.clock.now();
  const config::RuntimeModel model = config::resolve(model_ref);
  // Nobody reads the probe's events.
  auto [events, unread] = event_channel();

  std::stop_source halt;
  // The runtime going at quit ends the probe at once.
  std::stop_callback on_quit(quit, [&halt] { halt.request_stop(); });
  // The limit and quit both request a stop on halt, so this flag is what tells a timeout from
  // another aborted call.
  bool over_limit = false;
  Thread watchdog = deadline(options.limit, [&] {
    over_limit = true;
    halt.request_stop();
  });

  std::vector<backend::Msg> messages{backend::msg::User{"只回复两个字母：OK"}};
  backend::Turn turn{"这是一次连通性测试。", messages, false, model, token, events};
  std::expected<backend::Completion, event::Failed> result;
  // Nothing thrown leaves the probe: its waiters see a failure, and its reason is printed.
  try {
    result = options.complete ? options.complete(turn, halt.get_token())
                              : backend::complete(turn, halt.get_token());
  } catch (const std::exception& e) {
    log_line(fmt::format("[AI] 模型测试失败：{}", e.what()));
    result = std::unexpected(event::Failed{"测试被中断"});
  }
  // The watchdog writes over_limit from its own thread and refers to locals of this function, so
  // it is joined before the flag is read and before the frame ends.
  watchdog.stop_and_join();

  // The limit is checked first: once it has fired, even a reply that came back is reported as a
  // timeout.
  if (over_limit) return std::unexpected(std::string("超过 60 秒没有完成"));
  if (!result) return std::unexpected(std::move(result.error().text));
  std::string reply(text::trim(result->text));
  if (reply.empty()) return std::unexpected(std::string("模型没有返回内容"));
  return Probe{std::move(reply), options.clock.now() - started};
}

}  // namespace

std::future<ProbeResult> probe(std::string model_ref, std::string token, ProbeOptions options) {
  return runtime().submit([model_ref = std::move(model_ref), token = std::move(token),
                           options = std::move(options)](std::stop_token quit) {
    return run_probe(model_ref, token, options, quit);
  });
}

}  // namespace qv::ai
