/*
 * Commands such as start(), stop() and cancel() set flags and send the recorder a message; what
 * comes of them is picked up later by tick(). There a finished recorder gives its id, the stored
 * meeting goes to save_to_tovix(), and the new entry in uploads_ is drained on later ticks until
 * apply_result() writes the outcome back to the store. toast_ follows the same path, and its order
 * of steps matters: progress is shown while the upload entry still exists, and results are applied
 * after that.
 */
#include "meeting/controller.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/text.h"
#include "meeting/time_text.h"

namespace qv::meeting {
namespace {

// Six hours. It is both the least time between two clean-ups and the upper bound of
// until_next_tick().
constexpr auto kCleanUpEvery = std::chrono::seconds(21'600);

}  // namespace

// Only the empty functions are filled in, so what a test passes stays in place.
Meetings::Meetings(ControllerHost& host, Services services) : host_(host), services_(std::move(services)) {
  if (!services_.start_recorder) services_.start_recorder = [] { return recorder::Recorder::start(); };
  if (!services_.spawn_upload)
    services_.spawn_upload = [](store::Meeting m, std::string token, upload::Stages stages) {
      return upload::spawn(std::move(m), std::move(token), std::move(stages));
    };
}

// Does nothing while a recorder is held, also one that is still stopping, so a new recording can't
// replace one not yet taken by take_finished_recorder().
void Meetings::start() {
  if (recorder_) return;
  auto started = services_.start_recorder();
  if (!started) {
    last_error_ = started.error();
    host_.open_window(std::nullopt);
    return;
  }
  last_error_.reset();
  // expire_toast() does nothing while a recorder is held, so a toast kept here would still be
  // around when the recording ends.
  toast_.reset();
  recorder_.emplace(std::move(*started));
  ++revision_;
  if (wake_) wake_();
  host_.open_bar();
  refresh_tray();
}

// Only asks: recorder_ stays set until take_finished_recorder() sees it finished, and the tray
// shows the saving label until then.
void Meetings::stop() {
  if (!recorder_) return;
  recorder_->stopping = true;
  (void)recorder_->send(recorder::Control::Stop);
}

void Meetings::toggle() {
  if (!recorder_) return start();
  if (recorder_->stopping) return;
  stop();
}

void Meetings::toggle_pause() {
  if (!recorder_ || recorder_->stopping) return;
  (void)recorder_->send(recorder_->paused ? recorder::Control::Resume : recorder::Control::Pause);
  // Flipped after the send, which picks Resume or Pause by the old value.
  recorder_->paused = !recorder_->paused;
}

void Meetings::cancel() {
  if (!recorder_ || recorder_->stopping) return;
  recorder_->stopping = true;
  // take_finished_recorder() and finish_before_exit() read this flag to keep the recording from
  // being stored.
  recorder_->cancelled = true;
  (void)recorder_->send(recorder::Control::Cancel);
}

std::optional<upload::Stage> Meetings::upload_stage(const std::string& id) const {
  const auto it = uploads_.find(id);
  if (it == uploads_.end()) return std::nullopt;
  return it->second.stage;
}

// Replaces whatever toast is there. Without a ttl, expires stays empty and the toast remains until
// another replaces it or it is reset.
void Meetings::show_toast(Toast::Kind kind, std::string title, std::optional<std::string> detail,
                          std::optional<std::string> meeting_id,
                          std::optional<std::chrono::milliseconds> ttl) {
  Toast t{kind, std::move(title), std::move(detail), std::move(meeting_id), std::nullopt};
  if (ttl) t.expires = services_.clock.now() + *ttl;
  toast_ = std::move(t);
  if (!recorder_) host_.open_bar();
  if (wake_) wake_();
}

// At most one upload runs per meeting id; a second call while the first is in uploads_ is ignored.
void Meetings::save_to_tovix(const store::Meeting& meeting) {
  if (uploads_.contains(meeting.id)) return;
  const std::string token(text::trim(host_.token()));
  if (token.empty()) {
    // The caller's meeting is const, so the error is set on a copy and reaches other readers
    // through the store.
    store::Meeting copy = meeting;
    copy.upload_error = "填写 Tovix Token 后才能存入 Tovix";
    copy.save();
    show_toast(Toast::Kind::NotStored, "录音已保存在本机", "填写 Tovix Token 后存入", meeting.id,
               std::chrono::seconds(8));
    ++revision_;
    return;
  }
  // The upload thread and the entry share this channel. The entry starts as Compressing so that
  // upload_stage() has an answer before the first message arrives.
  auto stages = std::make_shared<Channel<upload::Stage>>();
  uploads_.emplace(meeting.id,
                   Upload{stages, upload::Compressing{}, services_.spawn_upload(meeting, token, stages)});
  show_toast(Toast::Kind::Storing, "正在存入 Tovix", std::nullopt, meeting.id, std::nullopt);
}

void Meetings::clean_up() {
  const auto now = services_.clock.now();
  if (last_clean_up_ && now - *last_clean_up_ <= kCleanUpEvery) return;
  // Set before the work starts, so ticks that come while it runs don't start it again.
  last_clean_up_ = now;
  const std::uint32_t audio_days = host_.keep_audio_days(), record_days = host_.keep_records_days();
  // The reply may come after the controller is gone. alive_ goes with it, lock() then gives null
  // and `this` is not touched.
  std::weak_ptr<bool> alive = alive_;
  const std::uint64_t today = unix_seconds(services_.clock.wall_now());
  host_.run_in_background(
      [audio_days, record_days, today] { store::clean_up(audio_days, record_days, today); },
      [this, alive] {
        if (alive.lock()) ++revision_;
      });
}

std::optional<std::string> Meetings::tray_label() const {
  if (!recorder_) return uploads_.empty() ? std::nullopt : std::optional<std::string>("存入中…");
  if (recorder_->stopping) return "保存中…";
  return fmt::format("{} {}", recorder_->paused ? "⏸" : "●", elapsed_text(recorder_->elapsed_ms()));
}

void Meetings::refresh_tray() {
  auto label = tray_label();
  // The outer optional is empty until the first push, so the first call reaches the host even when
  // there is no label.
  if (tray_label_ && *tray_label_ == label) return;
  tray_label_ = label;
  host_.set_tray(recorder_.has_value(), std::move(label));
}

void Meetings::take_finished_recorder() {
  if (!recorder_ || !recorder_->finished()) return;
  // Moved out and reset first, so that show_toast() below finds no recorder and opens the bar
  // again after close_bar().
  recorder::Recorder finished = std::move(*recorder_);
  recorder_.reset();
  ++revision_;
  host_.close_bar();
  const auto opening = finished.opening();
  if (const auto* failed = std::get_if<recorder::Failed>(&opening)) {
    last_error_ = failed->text;
    host_.open_window(std::nullopt);
    return;
  }
  if (finished.cancelled) {
    show_toast(Toast::Kind::Cancelled, "已取消，这次录音没有保存", std::nullopt, std::nullopt,
               std::chrono::seconds(2));
    return;
  }
  // A recording whose audio could not be written stopped on its own. It is
  // not stored now: packing its audio would need the room the disk lacks, and
  // the storing toast would hide why it stopped. The meetings window stores it.
  if (const auto failed = finished.write_failure()) {
    show_toast(Toast::Kind::NotStored, failed->headline(), "点这里查看", finished.id(),
               std::chrono::seconds(8));
    return;
  }
  if (auto saved = store::find(finished.id())) save_to_tovix(*saved);
}

// Results are collected, not applied here: apply_result() erases from uploads_, which would break
// this loop. A backlog of several stages collapses into the newest.
std::vector<std::pair<std::string, upload::Stage>> Meetings::drain_uploads() {
  std::vector<std::pair<std::string, upload::Stage>> results;
  for (auto& [id, entry] : uploads_) {
    for (;;) {
      auto stage = entry.receiver->try_pop();
      if (!stage) {
        // The channel ended without Done or Failed, so a failure is made up; otherwise the entry
        // would stay in uploads_ and block another upload of this meeting.
        if (entry.receiver->finished()) results.emplace_back(id, upload::Failed{"上传中断了"});
        break;
      }
      entry.stage = *stage;
      if (std::holds_alternative<upload::Done>(*stage) || std::holds_alternative<upload::Failed>(*stage)) {
        results.emplace_back(id, *stage);
        break;
      }
    }
  }
  return results;
}

void Meetings::show_progress() {
  if (!toast_ || toast_->kind != Toast::Kind::Storing || !toast_->meeting_id) return;
  const auto it = uploads_.find(*toast_->meeting_id);
  if (it == uploads_.end()) return;
  const auto& stage = it->second.stage;
  if (std::holds_alternative<upload::Compressing>(stage)) {
    toast_->detail = "压缩中";
  } else if (const auto* u = std::get_if<upload::Uploading>(&stage)) {
    toast_->detail = fmt::format("{}%", upload::percent(u->fraction));
  } else if (std::holds_alternative<upload::Creating>(stage)) {
    // The kind is no longer Storing, so later ticks leave this toast alone until it expires or the
    // final result replaces it.
    toast_ = Toast{Toast::Kind::Stored, "已上传，Tovix 正在转写", std::nullopt, toast_->meeting_id,
                   services_.clock.now() + std::chrono::seconds(3)};
  }
}

// `id` must not refer to the key inside uploads_, since the erase destroys that key; tick() passes
// its own copy.
void Meetings::apply_result(const std::string& id, const upload::Stage& stage) {
  uploads_.erase(id);
  // Read again rather than taken from the copy given to the upload, so changes saved meanwhile are
  // kept.
  auto saved = store::find(id);
  // A meeting deleted while its upload ran leaves no trace, and its storing
  // toast, which nothing else would replace, goes.
  if (!saved) {
    if (toast_ && toast_->kind == Toast::Kind::Storing && toast_->meeting_id == id) toast_.reset();
    return;
  }
  if (const auto* done = std::get_if<upload::Done>(&stage)) {
    saved->note_id = done->note_id;
    saved->upload_error.reset();
    saved->save();
    show_toast(Toast::Kind::Stored, "已存入 Tovix", saved->title, id, std::chrono::seconds(4));
  } else if (const auto* failed = std::get_if<upload::Failed>(&stage)) {
    saved->upload_error = failed->message;
    saved->save();
    show_toast(Toast::Kind::NotStored, "存入 Tovix 失败", "点这里查看", id, std::chrono::seconds(8));
  }
  ++revision_;
}

void Meetings::expire_toast() {
  if (recorder_) return;
  if (!toast_) return host_.close_bar();
  if (toast_->expires && services_.clock.now() >= *toast_->expires) {
    toast_.reset();
    host_.close_bar();
  }
}

std::chrono::steady_clock::duration Meetings::until_next_tick() const {
  using Duration = std::chrono::steady_clock::duration;
  if (recorder_ || !uploads_.empty() || toast_ || !last_clean_up_) return Duration::zero();
  const auto due = *last_clean_up_ + kCleanUpEvery;
  // A clean-up started two hours ago gives four hours; an overdue one gives zero.
  return std::clamp<Duration>(due - services_.clock.now(), Duration::zero(), kCleanUpEvery);
}

void Meetings::finish_before_exit(std::chrono::milliseconds limit) {
  if (!recorder_) return;
  if (!recorder_->stopping) stop();
  // The real clock, as the loop sleeps in real time; a test clock that stands still would never
  // reach the deadline.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!recorder_->finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The same cases that take_finished_recorder() would pass on to save_to_tovix(). A recorder
  // still running at the deadline is not noted.
  const bool stored_later = recorder_->finished() && !recorder_->cancelled && !recorder_->write_failure() &&
                            std::holds_alternative<recorder::Ready>(recorder_->opening());
  if (stored_later) store::leave_storing_to_next_start(recorder_->id());
}

void Meetings::tick() {
  clean_up();
  // What an earlier run finished as it exited is stored now.
  if (!left_for_storing_taken_) {
    left_for_storing_taken_ = true;
    for (const auto& m : store::take_left_for_storing()) save_to_tovix(m);
  }
  take_finished_recorder();
  const auto results = drain_uploads();
  show_progress();
  // After show_progress(), which looks up the entries that this erases.
  for (const auto& [id, stage] : results) apply_result(id, stage);
  expire_toast();
  refresh_tray();
}

}  // namespace qv::meeting
