#pragma once
// What the recording bar and the meetings window read of the meeting
// controller and ask of it. The program's host is the controller itself;
// tests hand in their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meeting/controller.h"
#include "meeting/recorder.h"
#include "meeting/store.h"
#include "meeting/upload.h"
#include "settings/settings.h"

namespace qv::meeting {

class ViewHost {
 public:
  virtual ~ViewHost() = default;

  // The running recorder, or null while idle.
  virtual const recorder::Recorder* recorder() = 0;
  // The controller's toast; the bar shows it while no recorder runs.
  virtual std::optional<Toast> toast() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void toggle_pause() = 0;
  // Marks the running recording stopping and cancelled and sends Cancel.
  virtual void cancel() = 0;

  // Raised whenever the stored meetings may have changed.
  virtual std::uint64_t revision() = 0;
  virtual void raise_revision() = 0;
  virtual std::optional<std::string> last_error() = 0;
  virtual void clear_last_error() = 0;
  // The last stage of the running upload of that meeting.
  virtual std::optional<upload::Stage> upload_stage(const std::string& id) = 0;
  virtual void save_to_tovix(const store::Meeting& meeting) = 0;

  // The application's settings (the token, the bar's remembered position).
  virtual settings::Settings& settings() = 0;
  virtual void save_settings() = 0;
  // Closes the popup card before the meetings window comes up.
  virtual void close_popup() = 0;
  // The display text of the first registered meeting hotkey.
  virtual std::optional<std::string> meeting_hotkey() = 0;
  virtual void open_settings() = 0;
  virtual void open_meetings(std::optional<std::string> id) = 0;
  virtual void reveal(const std::string& path) = 0;
};

}  // namespace qv::meeting
