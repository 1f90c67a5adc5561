// The capture configuration chosen from what a device's hardware allows.
#include <gtest/gtest.h>

#include "platform/linux/audio_input.h"

namespace {
using qv::platform::CaptureCaps;
using qv::platform::CaptureConfig;
using qv::platform::SampleFormat;

TEST(AudioConfig, ChoosesFromWhatTheDeviceAllows) {
  struct Row {
    const char* name;
    CaptureCaps caps;
    std::optional<CaptureConfig> expected;
  };
  using enum SampleFormat;
  // The wished-for 2 channels and 48,000 Hz are pulled into the device's ranges: 4 to 8 channels
  // at a fixed 96,000 Hz give 4 and 96,000, while a single channel at up to 44,100 Hz gives 1 and
  // 44,100. S16 is expected over F32 although F32 stands first in the list, and an empty format
  // list gives nullopt however well channels and rates would fit.
  const Row rows[] = {
      {"anything goes: 16-bit stereo 48 kHz",
       {{F32, S16, S32, U16}, "S16_LE", 1, 32, 4'000, 192'000},
       CaptureConfig{S16, 2, 48'000}},
      {"float only", {{F32}, "FLOAT_LE", 2, 2, 48'000, 48'000}, CaptureConfig{F32, 2, 48'000}},
      {"mono device at 44.1 kHz", {{S32, U16}, "S32_LE", 1, 1, 8'000, 44'100}, CaptureConfig{S32, 1, 44'100}},
      {"four-channel device with a fixed 96 kHz",
       {{U16}, "U16_LE", 4, 8, 96'000, 96'000},
       CaptureConfig{U16, 4, 96'000}},
      {"low rates only: the highest", {{S16}, "S16_LE", 1, 2, 8'000, 22'050}, CaptureConfig{S16, 2, 22'050}},
      {"8-bit only", {{}, "U8", 1, 2, 8'000, 48'000}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(qv::platform::choose_config(row.caps), row.expected);
  }
}

}  // namespace
