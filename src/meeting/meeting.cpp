/*
 * Runs a recording or an upload to its end on the calling thread, with progress on stdout and
 * failures as the returned error. Recording starts a recorder, waits for its inputs, polls until
 * the time is up, a signal arrives or the recorder ends by itself, then stops it and reports from
 * the stored meeting. Uploading reads stages from a channel until one is Done or Failed.
 */
#include "meeting/meeting.h"

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "meeting/detail/stop_signals.h"
#include "meeting/store.h"
#include "meeting/time_text.h"
#include "meeting/upload.h"
#include "settings/settings.h"

namespace qv::meeting {
namespace {

// Flushed each time, so progress shows at once even when stdout is a pipe.
void out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// Waits for the recorder's opening; the failure text when no input opened.
Result<void> await_opening(const recorder::Recorder& rec, std::chrono::milliseconds poll) {
  for (;;) {
    auto opening = rec.opening();
    if (auto* failed = std::get_if<recorder::Failed>(&opening)) return fail(failed->text);
    // Ready needs just one working input; the other's failure arrives as a warning and the
    // recording goes on.
    if (auto* ready = std::get_if<recorder::Ready>(&opening)) {
      for (const auto& w : ready->warnings) out(fmt::format("[提示] {}\n", w));
      return {};
    }
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace

Result<int> record_cli(std::uint64_t seconds) {
  return record_cli(seconds, recorder::Options{}, std::chrono::milliseconds(500));
}

Result<int> record_cli(std::uint64_t seconds, recorder::Options options,
                       std::chrono::milliseconds status_period) {
  // Copied before options is moved into the recorder below.
  const auto poll = options.period;
  const Clock clock = options.clock;
  // Set up before the recorder starts, so a signal during the opening is kept: the loop below is
  // then skipped and the recording is stopped and saved.
  const detail::StopSignals signals;
  auto started = recorder::Recorder::start(std::move(options));
  if (!started) return fail(started.error());
  recorder::Recorder& rec = *started;
  const std::string id = rec.id();
  if (auto opened = await_opening(rec, poll); !opened) return fail(opened.error());

  out(fmt::format("录制 {} 秒，保存为 {}…\n", seconds, id));
  const auto start = clock.now();
  // Fractions are cut off, so 59.9 s counts as 59 and the full time asked for is reached before
  // the loop ends.
  auto whole_seconds = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count());
  };
  // A recording whose audio cannot be written ends on its own.
  while (whole_seconds() < seconds && signals.caught() == 0 && !rec.finished()) {
    // A signal is seen within one recorder period, not at the next status line.
    const auto due = clock.now() + status_period;
    // Sleeps at most one poll and never past the due time: 500 ms with a poll of 200 ms is slept
    // as 200, 200 and 100.
    for (auto now = clock.now(); now < due && signals.caught() == 0; now = clock.now())
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - now, poll));
    if (signals.caught() != 0 || rec.finished()) break;
    out(fmt::format("{:>5} 麦克风 {:.3f} 电脑 {:.3f}\n", elapsed_text(rec.elapsed_ms()),
                    rec.capture().mic.take_level(), rec.capture().system.take_level()));
  }
  // The recorder reports finished only after its last save, so the lookup below reads the final
  // record. If it already ended by itself, send does nothing and the wait is over at once.
  rec.stopping = true;
  (void)rec.send(recorder::Control::Stop);
  while (!rec.finished()) std::this_thread::sleep_for(poll);

  const auto saved = store::find(id);
  if (!saved) return fail("没有找到保存的会议");
  const auto path = store::audio_path(id);
  out(fmt::format("时长 {}，来源 {}，文件 {}\n", elapsed_text(saved->duration_ms), saved->sources,
                  path ? path->string() : std::string()));
  // Checked after the summary is printed, so a recording cut short still shows its length and
  // file.
  if (const auto failed = rec.write_failure())
    return fail(fmt::format("{}：{}", failed->headline(), failed->text));
  const auto& mic = rec.capture().mic;
  if (mic.lost_ms() > 0) {
    const std::uint64_t lost = audio::lost_seconds(mic.lost_ms());
    // A device still gone makes the command fail; one that came back costs only a notice.
    if (mic.gone()) return fail(fmt::format("声音输入中断后没有恢复，录音不完整，丢失 {} 秒", lost));
    out(fmt::format("[提示] 声音输入中断过，丢失 {} 秒\n", lost));
  }
  const int sig = signals.caught();
  // SIGINT, number 2, gives 130.
  return sig == 0 ? 0 : 128 + sig;
}

Result<void> upload_cli(std::string meeting_id, std::optional<std::string> token) {
  return upload_cli(std::move(meeting_id), std::move(token), upload::Limits{});
}

Result<void> upload_cli(std::string meeting_id, std::optional<std::string> token,
                        const upload::Limits& limits) {
  const auto found = store::find(meeting_id);
  if (!found) return fail(fmt::format("没有找到会议 {}", meeting_id));
  auto stages = std::make_shared<Channel<upload::Stage>>();
  // Settings are loaded only when no token was passed.
  const Thread thread =
      upload::spawn(*found, token ? *token : settings::Settings::load().tovix_token, stages, limits);
  // The wait yields nothing once the channel is closed and drained, which leads to the failure
  // after the loop.
  while (auto stage = stages->pop_wait()) {
    out(upload::printed(*stage) + "\n");
    if (auto* done = std::get_if<upload::Done>(&*stage)) {
      // Read again so that changes stored during the upload are kept; the earlier copy serves if
      // the record can't be found.
      store::Meeting record = store::find(meeting_id).value_or(*found);
      record.note_id = done->note_id;
      record.upload_error.reset();
      record.save();
      return {};
    }
    if (auto* failed = std::get_if<upload::Failed>(&*stage)) return fail(failed->message);
  }
  return fail("上传中断了");
}

}  // namespace qv::meeting
