#pragma once
// The default ALSA capture device, opened non-blocking. ALSA has no "default
// input configuration", so one is chosen from what the device's hardware
// parameters allow (choose_config); reads hand over interleaved bytes and
// recover from overruns, so capture goes on after one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace qv::platform {

enum class SampleFormat { S16, S32, U16, F32 };

// The bytes one sample of `format` takes.
constexpr unsigned sample_bytes(SampleFormat format) {
  return format == SampleFormat::S16 || format == SampleFormat::U16 ? 2 : 4;
}

// What the device's hardware parameters allow.
struct CaptureCaps {
  std::vector<SampleFormat> formats;  // the accepted ones among the four
  std::string first_format_name;      // ALSA's name of the first format it accepts
  unsigned min_channels = 1, max_channels = 1;
  unsigned min_rate = 0, max_rate = 0;
};

struct CaptureConfig {
  SampleFormat format = SampleFormat::S16;
  unsigned channels = 1;
  unsigned rate = 0;
  friend bool operator==(const CaptureConfig&, const CaptureConfig&) = default;
};

// The rule: the first of S16, S32, F32, U16 that the device accepts; two
// channels, else the nearest count it allows; 48 kHz, else 44.1 kHz, else the
// allowed rate nearest to 48 kHz. None of the four formats: nullopt.
std::optional<CaptureConfig> choose_config(const CaptureCaps& caps);

struct CaptureError {
  enum class Kind { NoDevice, Caps, Unsupported, Stream };
  Kind kind = Kind::Stream;
  std::string text;  // ALSA's description, or the format's name for Unsupported
};

class AudioInput {
 public:
  // Opens the default capture device, configures it and starts the stream.
  static std::expected<std::unique_ptr<AudioInput>, CaptureError> open_default();
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  // What the device granted: the samples read are in this format, channel
  // count and rate.
  const CaptureConfig& config() const { return config_; }

  // Waits at most `wait` for frames and appends what is available to `out`
  // (whole frames). A stream error (an overrun included) is reported through
  // `on_error` and the stream is recovered; a stream that cannot be recovered
  // is reported and reading goes on at the next call.
  void read(std::vector<std::byte>& out, std::chrono::milliseconds wait,
            const std::function<void(const std::string&)>& on_error);
  // Appends the frames the device holds now, without waiting (at the stop).
  void drain(std::vector<std::byte>& out);

 private:
  struct Pcm;
  AudioInput(std::unique_ptr<Pcm> pcm, CaptureConfig config);
  std::unique_ptr<Pcm> pcm_;
  CaptureConfig config_;
};

}  // namespace qv::platform
