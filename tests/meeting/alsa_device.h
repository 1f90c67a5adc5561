#pragma once
// The default ALSA capture device of a test: a `file` PCM over an inline `null`
// slave whose input comes from a FIFO, set through ALSA_CONFIG_PATH. A feeder
// thread writes raw 48 kHz stereo 16-bit speech into the FIFO in real time,
// which paces the capture. The speech is made by espeak-ng and converted by sox.
//
// The file plugin hands out as many frames as were asked for, whatever the FIFO
// gave it, and floods at the FIFO's end. So the feeder writes whole reads of the
// capture (1,024 frames, atomic in a pipe) and keeps writing silence until the
// test ends.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/temp_home.h"

namespace qv::test {

inline constexpr unsigned kFeedRate = 48'000;
inline constexpr unsigned kFeedChannels = 2;

// Speech as raw 48 kHz stereo signed 16-bit samples, and the same speech as
// 16 kHz mono floats for comparing with what was recorded.
struct Speech {
  std::string raw48;
  std::vector<float> mono16;
};

inline Speech make_speech(const std::filesystem::path& dir, const std::string& words) {
  const auto wav = dir / "speech.wav", raw = dir / "speech48.raw", mono = dir / "speech16.raw";
  const std::string cmd = fmt::format(
      "espeak-ng -w '{0}' '{1}' && sox '{0}' -r 48000 -c 2 -b 16 -e signed -t raw '{2}' && "
      "sox '{0}' -r 16000 -c 1 -b 16 -e signed -t raw '{3}'",
      wav.string(), words, raw.string(), mono.string());
  if (std::system(cmd.c_str()) != 0) return {};
  Speech s;
  s.raw48 = read_text(raw);
  const std::string m = read_text(mono);
  for (std::size_t i = 0; i + 1 < m.size(); i += 2) {
    std::int16_t v = static_cast<std::int16_t>(static_cast<unsigned char>(m[i]) |
                                               (static_cast<unsigned char>(m[i + 1]) << 8));
    s.mono16.push_back(static_cast<float>(v) / 32768.0f);
  }
  return s;
}

class AlsaFifoDevice {
 public:
  // With `fixed_rate`, the default device is a plug layer over the file device
  // whose slave runs at that rate only: a device that grants that rate
  // whatever is asked, once the plug layer's own resampling is declined. The
  // feeder then writes 16-bit stereo at that rate.
  explicit AlsaFifoDevice(const std::filesystem::path& dir, unsigned fixed_rate = 0)
      : fifo_(dir / "mic.fifo"), conf_(dir / "asound.conf"), rate_(fixed_rate ? fixed_rate : kFeedRate) {
    // The capture closes the FIFO when a recording stops; the feeder's next
    // write must fail, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    ::mkfifo(fifo_.c_str(), 0600);
    const std::string file = fmt::format(
        "{{\n  type file\n  slave.pcm {{ type null }}\n  file \"/dev/null\"\n  infile \"{}\"\n  format "
        "\"raw\"\n}}\n",
        fifo_.string());
    write_text(conf_, fixed_rate == 0
                          ? "pcm.!default " + file
                          : fmt::format("pcm.filedev {}pcm.!default {{\n  type plug\n  slave {{ pcm "
                                        "\"filedev\" rate {} format S16_LE channels 2 }}\n}}\n",
                                        file, fixed_rate));
    ::setenv("ALSA_CONFIG_PATH", conf_.c_str(), 1);
  }
  ~AlsaFifoDevice() {
    stop_ = true;
    // A feeder still waiting for a reader is let through.
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    if (feeder_.joinable()) feeder_.join();
    if (fd >= 0) ::close(fd);
    ::unsetenv("ALSA_CONFIG_PATH");
  }

  // Writes `bytes` (stereo 16-bit at the device's rate) in real time (or as fast
  // as the device reads), then silence until the
  // device goes away or the test ends. Opening blocks until the device opens it.
  void feed(std::string bytes, bool real_time = true) {
    constexpr std::size_t kChunk = 1024 * kFeedChannels * 2;
    bytes.resize((bytes.size() + kChunk - 1) / kChunk * kChunk, '\0');
    feeder_ = std::thread([this, bytes = std::move(bytes), real_time] {
      const int fd = ::open(fifo_.c_str(), O_WRONLY);
      if (fd < 0) return;
      const std::string silence(kChunk, '\0');
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t at = 0; !stop_; at += kChunk) {
        const char* chunk = at < bytes.size() ? bytes.data() + at : silence.data();
        if (::write(fd, chunk, kChunk) < 0) break;
        const auto sent_us = static_cast<long long>((at + kChunk) * 1'000'000 / (rate_ * kFeedChannels * 2));
        if (real_time) std::this_thread::sleep_until(start + std::chrono::microseconds(sent_us));
      }
      ::close(fd);
    });
  }

  const std::filesystem::path& config() const { return conf_; }

 private:
  std::filesystem::path fifo_, conf_;
  unsigned rate_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

// Pearson correlation of `a` against `b` shifted by `lag` samples.
inline double correlation(const std::vector<float>& a, const std::vector<float>& b, long lag) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(b.size())) continue;
    const double x = a[i], y = b[static_cast<std::size_t>(j)];
    sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    ++n;
  }
  if (n < 2) return 0;
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va <= 0 || vb <= 0 ? 0 : cov / std::sqrt(va * vb);
}

}  // namespace qv::test
