/*
 * Stands in for the controller behind the views: they read the recorder, toast, uploads and
 * settings from public fields, and their requests end up in counters and lists that a test checks
 * afterwards. Most requests are only noted, so a test carries out the rest itself, such as sending
 * Stop to the recorder. The two helpers at the end put a real recorder into the host and feed it,
 * waiting until the audio has been counted.
 */
#pragma once
// A host for the bar and the meetings window that tests fill by hand: a real
// recorder on a fed input, a toast, uploads and the calls the views made.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "meeting/gui/host.h"
#include "meeting/recorder_fixture.h"
#include "support/gui/screenshot.h"

namespace qv::test {

struct FakeHost : meeting::ViewHost {
  std::optional<meeting::recorder::Recorder> rec;
  std::optional<meeting::Toast> toast_view;
  std::uint64_t rev = 0;
  std::optional<std::string> error;
  std::map<std::string, meeting::upload::Stage> uploads;
  settings::Settings saved_settings;
  int saves = 0, popups_closed = 0;
  std::optional<std::string> hotkey = std::string("Ctrl+Alt+R");
  // What the views asked for.
  int starts = 0, stops = 0, pauses = 0, cancels = 0, settings_opened = 0;
  // A nullopt entry is a request to open the window without naming a meeting.
  std::vector<std::optional<std::string>> opened;
  std::vector<std::string> revealed;
  std::vector<std::string> saved;

  const meeting::recorder::Recorder* recorder() override { return rec ? &*rec : nullptr; }
  std::optional<meeting::Toast> toast() override { return toast_view; }
  void start() override { ++starts; }
  void stop() override {
    ++stops;
    // Only marks the recording as ending, which holds the views in their saving state; the
    // recorder runs on until a test sends it Control::Stop.
    if (rec) rec->stopping = true;
  }
  void toggle_pause() override {
    ++pauses;
    // The request is counted even when it is ignored, with no recorder or one already stopping.
    // The command is picked from the old value of paused, so the flip must come after the send.
    if (rec && !rec->stopping) {
      rec->send(rec->paused ? meeting::recorder::Control::Resume : meeting::recorder::Control::Pause);
      rec->paused = !rec->paused;
    }
  }
  void cancel() override { ++cancels; }
  std::uint64_t revision() override { return rev; }
  void raise_revision() override { ++rev; }
  std::optional<std::string> last_error() override { return error; }
  void clear_last_error() override { error.reset(); }
  std::optional<meeting::upload::Stage> upload_stage(const std::string& id) override {
    auto it = uploads.find(id);
    return it == uploads.end() ? std::nullopt : std::optional(it->second);
  }
  void save_to_tovix(const meeting::store::Meeting& m) override { saved.push_back(m.id); }
  // A reference, so what a view changes lands in saved_settings at once; save_settings() only
  // counts.
  settings::Settings& settings() override { return saved_settings; }
  void save_settings() override { ++saves; }
  void close_popup() override { ++popups_closed; }
  std::optional<std::string> meeting_hotkey() override { return hotkey; }
  void open_settings() override { ++settings_opened; }
  void open_meetings(std::optional<std::string> id) override { opened.push_back(std::move(id)); }
  void reveal(const std::string& path) override { revealed.push_back(path); }
};

// Adds `seconds` more of recorded audio, in chunks the input's queue holds.
inline void record_more(FakeHost& host, FakeInput& input, double seconds, float level = 0.2f) {
  auto left = static_cast<std::size_t>(seconds * 16'000);
  // The target builds on what is already recorded, at 16 samples per millisecond, so repeated
  // calls add up.
  std::uint64_t samples = host.rec->elapsed_ms() * 16;
  while (left > 0) {
    // At most 5 s go in at a time: 61 s are 976'000 samples, sent as twelve chunks of 80'000 and
    // one of 16'000.
    const std::size_t n = std::min<std::size_t>(left, 80'000);
    input.push(n, level);
    samples += n;
    left -= n;
    // Waiting here empties the queue before the next push. A failed ASSERT leaves only this
    // function, and the calling test runs on.
    ASSERT_TRUE(wait_until([&] { return host.rec->elapsed_ms() >= samples / 16; }));
  }
}

// Starts a recorder on `input` and feeds it `seconds` of a steady tone.
inline void start_recording(FakeHost& host, FakeInput& input, double seconds, float level = 0.2f) {
  auto rec = meeting::recorder::Recorder::start(input.options());
  ASSERT_TRUE(rec.has_value()) << rec.error();
  // Reached only after a successful start; a failed one leaves host.rec as it was.
  host.rec.emplace(std::move(*rec));
  record_more(host, input, seconds, level);
}

inline void save_png(QWidget& w, const std::string& name) { save_screenshot(w, "meeting", name); }

}  // namespace qv::test
