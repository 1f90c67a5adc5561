#pragma once
// The default ALSA capture device, opened non-blocking. ALSA has no "default
// input configuration", so one is chosen from what the device's hardware
// parameters allow (choose_config); reads hand over interleaved bytes and
// recover from overruns, so capture goes on after one, and tell a device that
// has gone away from one.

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

// A capture device as the audio thread reads it. open_default() gives the
// default ALSA device; tests put devices of their own behind it.
class AudioInput {
 public:
  // Opens the default capture device, configures it and starts the stream.
  static std::expected<std::unique_ptr<AudioInput>, CaptureError> open_default();
  AudioInput() = default;
  virtual ~AudioInput() = default;
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  // What the device granted: the samples read are in this format, channel
  // count and rate.
  virtual const CaptureConfig& config() const = 0;

  // Waits at most `wait` for frames and appends what is available to `out`
  // (whole frames). An overrun is recovered and reported through
  // `on_error`. A stream that cannot be recovered, or fails again right after
  // its recovery, is gone (the sound server stopped, the card went away): the
  // result is its error text, and only opening the device again brings
  // capture back.
  virtual std::expected<void, std::string> read(std::vector<std::byte>& out, std::chrono::milliseconds wait,
                                                const std::function<void(const std::string&)>& on_error) = 0;
  // Appends the frames the device holds now, without waiting (at the stop).
  virtual void drain(std::vector<std::byte>& out) = 0;
};

}  // namespace qv::platform
