#pragma once
// The recorder: one recording becomes a meeting folder. start() creates the
// folder, the WAV file and the first record, then the thread "quorvane-meeting"
// takes the captured samples every 100 ms, soft-limits and writes them, saves a
// checkpoint every 10 s (a complete WAV and the record) and finishes on Stop.
// From the folder's creation to the last save it holds the folder's lock, so
// that recovery in another start of the program leaves the recording alone.
// Callers steer it only through Control messages and read its progress
// without waiting.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/clock.h"
#include "meeting/audio.h"
#include "meeting/store.h"
#include "meeting/time_text.h"

namespace qv::meeting::recorder {

enum class Control { Pause, Resume, Stop, Cancel };

struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct Ready {
  std::vector<std::string> warnings;
  friend bool operator==(const Ready&, const Ready&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using Opening = std::variant<Pending, Ready, Failed>;

// Why a recording stopped before it was asked to: its audio could not be
// written. It keeps what reached the disk and is saved as cut short.
struct WriteFailure {
  bool disk_full = false;  // no room left (ENOSPC, EDQUOT, EFBIG)
  std::string text;        // the system's error text
  // What the user is told first: the disk is full (or the file unwritable)
  // and the recording stopped.
  std::string headline() const;
  friend bool operator==(const WriteFailure&, const WriteFailure&) = default;
};

// What a recording runs with; tests shorten the periods and replace the input.
struct Options {
  std::chrono::milliseconds period{100};
  std::chrono::milliseconds checkpoint{10'000};
  // The body of the audio thread (audio::start on a real machine).
  std::function<void(std::shared_ptr<Channel<audio::Opened>>, std::shared_ptr<audio::Capture>,
                     std::shared_ptr<std::atomic<bool>>)>
      audio = [](std::shared_ptr<Channel<audio::Opened>> opened, std::shared_ptr<audio::Capture> capture,
                 std::shared_ptr<std::atomic<bool>> done) {
        audio::start(std::move(opened), std::move(capture), std::move(done));
      };
  Clock clock;  // wall: the start, for the id and title; steady: the checkpoints
};

struct Shared;

class Recorder {
 public:
  // Creates the meeting and starts the recorder thread; the text says why not.
  static std::expected<Recorder, std::string> start(Options options = {});

  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  // Dropping the handle before the end acts as Stop.
  ~Recorder();

  // False once the thread has ended.
  bool send(Control c) const;
  std::string id() const;
  // Inserts the moment after those with the same or a smaller time.
  void add(store::Moment moment) const;
  std::vector<store::Moment> moments() const;
  Opening opening() const;
  // Set when the recording stopped because its audio could not be written.
  std::optional<WriteFailure> write_failure() const;
  // The live record with the duration recorded so far.
  store::Meeting snapshot() const;
  std::uint64_t elapsed_ms() const;
  bool finished() const;
  const audio::Capture& capture() const;

  // Bookkeeping for the callers; the thread never reads them.
  bool paused = false;
  bool stopping = false;
  bool cancelled = false;

 private:
  explicit Recorder(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// The 16-bit value written for a sample after the soft limit.
std::int16_t pcm_value(float sample);

// Mixes what the inputs queued: the microphone's samples with the system's
// added, the system's surplus beyond one second dropped first.
std::vector<float> take_mixed(audio::Capture& capture);

// The id "YYYYMMDD-hhmmss" and the default title of a start at `unix_seconds`.
std::string meeting_id(std::uint64_t unix_seconds);
using meeting::default_title;

}  // namespace qv::meeting::recorder
