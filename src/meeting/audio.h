#pragma once
// Microphone capture: whatever the device delivers (any channel count and rate,
// four sample formats) becomes mono float samples at 16 kHz in a bounded queue
// that the recorder thread drains every 100 ms. Each input also publishes its
// peak level since the last reading for the recording bar and the subcommand.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "platform/linux/audio_input.h"

namespace qv::meeting::audio {

inline constexpr std::uint32_t kRate = 16'000;
inline constexpr std::size_t kQueueLimit = 160'000;  // 10 s at kRate

// One input: a queue of mono 16 kHz samples, its latest peak level and whether
// it is delivering.
class Source {
 public:
  // Sets the level from `samples`, appends them and keeps the newest kQueueLimit.
  void push(std::span<const float> samples);
  // Removes and returns the min(n, queued) oldest samples.
  std::vector<float> take(std::uint64_t n);
  std::size_t queued() const;

  // The peak of every chunk pushed since the last call, so that a short sound
  // between two readings shows; the last reading again when none came since.
  // One reader per process (the bar, or the command line's status lines).
  float take_level() const;
  bool active() const { return active_.load(std::memory_order_relaxed); }
  void set_active(bool on) { active_.store(on, std::memory_order_relaxed); }

  // The device went away during the recording and has not come back (yet).
  bool gone() const { return gone_.load(std::memory_order_relaxed); }
  void set_gone(bool gone) { gone_.store(gone, std::memory_order_relaxed); }
  // Milliseconds of capture lost while the device was gone, a gap still open included.
  std::uint64_t lost_ms() const { return lost_ms_.load(std::memory_order_relaxed); }
  void set_lost_ms(std::uint64_t ms) { lost_ms_.store(ms, std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  // A sample buffer, not a Channel: taken in blocks of any size, the oldest dropped past kQueueLimit.
  std::deque<float> queue_;
  // The peak since the last reading, -1 when nothing came since; the last reading.
  mutable std::atomic<float> pending_level_{-1.0f};
  mutable std::atomic<float> level_{0.0f};
  std::atomic<bool> active_{false};
  std::atomic<bool> gone_{false};
  std::atomic<std::uint64_t> lost_ms_{0};
};

// Shared by the recorder, the audio thread, the capture loop and level readers.
struct Capture {
  Source mic;
  Source system;
};

// Linear interpolation to 16 kHz with one sample of delay; the read position and
// the last sample carry over from one chunk to the next.
class Resampler {
 public:
  explicit Resampler(std::uint32_t input_rate);
  void process(std::span<const float> input, std::vector<float>& out);

 private:
  double step_;
  double pos_ = 0.0;
  float last_ = 0.0f;
};

// The sample formats a device may deliver.
using Format = platform::SampleFormat;

// Interleaved device samples to mono floats: each group of `channels` samples
// is averaged over the full channel count (also a short last group).
void to_mono(Format format, std::span<const std::byte> interleaved, std::uint32_t channels,
             std::vector<float>& out);

// Turns delivered buffers into 16 kHz mono samples for one source.
class Converter {
 public:
  Converter(Format format, std::uint32_t channels, std::uint32_t rate, Source& target);
  void feed(std::span<const std::byte> interleaved);

 private:
  Format format_;
  std::uint32_t channels_;
  Resampler resampler_;
  Source& target_;
  std::vector<float> mono_, resampled_;
};

// An input's outcome: opened, or the text saying why not.
struct Opened {
  struct Ok {};
  using Result = std::variant<Ok, std::string>;
  Result mic;
  Result system;
};

// Lost milliseconds as whole seconds said to the user: rounded, and at least 1
// once anything was lost.
constexpr std::uint64_t lost_seconds(std::uint64_t ms) {
  return ms == 0 ? 0 : std::max<std::uint64_t>(1, (ms + 500) / 1'000);
}

// Opens the capture device; platform::AudioInput::open_default on a real machine.
using OpenInput =
    std::function<std::expected<std::unique_ptr<platform::AudioInput>, platform::CaptureError>()>;

// The longest wait between two tries to open a device that went away.
inline constexpr std::chrono::milliseconds kMostReopenWait{1'000};

// The body of the thread "quorvane-audio": opens the capture device, sends one
// Opened, feeds `capture.mic` until `done` is set, then feeds what the device
// still holds, clears both active flags and closes the device. A device that
// goes away meanwhile is said once and opened again, less and less often up to
// kMostReopenWait apart, until it is back; `capture.mic` tells meanwhile that it
// is gone and how much was lost.
void start(std::shared_ptr<Channel<Opened>> opened, std::shared_ptr<Capture> capture,
           std::shared_ptr<std::atomic<bool>> done,
           const OpenInput& open = platform::AudioInput::open_default);

}  // namespace qv::meeting::audio
