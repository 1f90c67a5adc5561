#pragma once
// The meeting controller: the UI-thread side of recording. It owns the one
// running recorder, starts and stops recordings, stores every finished one in
// the note service, turns upload progress into toasts for the recording bar,
// keeps the tray's recording label and schedules the retention clean-up.
// tick() moves everything forward; the UI calls it every 200 ms while
// until_next_tick() says there is work, and sleeps until then otherwise. Nothing
// here blocks: recorder and uploads report through shared flags and channels.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/thread.h"
#include "meeting/recorder.h"
#include "meeting/store.h"
#include "meeting/upload.h"

namespace qv::meeting {

// One message for the bar; its kind chooses the bar's icon and colour.
struct Toast {
  enum class Kind : std::uint8_t {
    Storing,    // an upload runs
    Stored,     // stored, or being transcribed
    NotStored,  // the upload failed, or the meeting is only kept on this computer
    Cancelled,  // the recording was cancelled
  };
  Kind kind = Kind::Storing;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> meeting_id;
  std::optional<SteadyTime> expires;
  friend bool operator==(const Toast&, const Toast&) = default;
};

struct Upload {
  upload::Stages receiver;
  upload::Stage stage;
  // Stopped and joined when the entry goes (with the controller at the latest).
  Thread thread;
};

// What the controller needs of the application and of the meeting windows.
class ControllerHost {
 public:
  virtual ~ControllerHost() = default;
  virtual std::string token() = 0;  // the saved note-service token
  virtual std::uint32_t keep_audio_days() = 0;
  virtual std::uint32_t keep_records_days() = 0;
  virtual void set_tray(bool recording, std::optional<std::string> label) = 0;
  virtual void open_bar() = 0;
  virtual void close_bar() = 0;
  virtual void open_window(std::optional<std::string> meeting_id) = 0;
  // Runs `work` off the UI thread and `then` back on it afterwards.
  virtual void run_in_background(std::function<void()> work, std::function<void()> then) = 0;
};

// The parts a test replaces.
struct Services {
  std::function<std::expected<recorder::Recorder, std::string>()> start_recorder;
  std::function<Thread(store::Meeting, std::string, upload::Stages)> spawn_upload;
  Clock clock;
};

class Meetings {
 public:
  explicit Meetings(ControllerHost& host, Services services = {});

  void start();
  void stop();
  void toggle();
  void toggle_pause();
  void cancel();
  void tick();
  // For a program about to exit: stops a running recording and waits at most
  // `limit` for its end; a recording so finished is left for the next start to
  // store.
  void finish_before_exit(std::chrono::milliseconds limit);
  // How long until tick() has work: none while a recording, an upload or a
  // toast is under way, else until the retention clean-up falls due.
  std::chrono::steady_clock::duration until_next_tick() const;
  // Called when a recording, an upload or a toast begins.
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

  std::optional<upload::Stage> upload_stage(const std::string& id) const;

  void show_toast(Toast::Kind kind, std::string title, std::optional<std::string> detail,
                  std::optional<std::string> meeting_id, std::optional<std::chrono::milliseconds> ttl);
  void save_to_tovix(const store::Meeting& meeting);
  // Starts the retention clean-up unless it started within the last six hours.
  void clean_up();
  // Lets the next clean_up run at once (after a retention setting changed).
  void forget_last_clean_up() { last_clean_up_.reset(); }
  void refresh_tray();

  const std::optional<recorder::Recorder>& recorder() const { return recorder_; }
  const std::optional<Toast>& toast() const { return toast_; }
  const std::optional<std::string>& last_error() const { return last_error_; }
  void dismiss_error() { last_error_.reset(); }
  std::uint64_t revision() const { return revision_; }
  void raise_revision() { ++revision_; }
  bool uploading(const std::string& id) const { return uploads_.contains(id); }

 private:
  void take_finished_recorder();
  std::vector<std::pair<std::string, upload::Stage>> drain_uploads();
  void show_progress();
  void apply_result(const std::string& id, const upload::Stage& stage);
  void expire_toast();
  std::optional<std::string> tray_label() const;

  ControllerHost& host_;
  Services services_;
  std::optional<recorder::Recorder> recorder_;
  std::optional<Toast> toast_;
  std::optional<std::string> last_error_;
  std::optional<std::optional<std::string>> tray_label_;  // none: never pushed
  std::optional<SteadyTime> last_clean_up_;
  std::map<std::string, Upload> uploads_;
  std::uint64_t revision_ = 0;
  std::function<void()> wake_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool left_for_storing_taken_ = false;
};

}  // namespace qv::meeting
