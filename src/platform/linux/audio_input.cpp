#include "platform/linux/audio_input.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <utility>

namespace qv::platform {
namespace {

constexpr std::array<std::pair<SampleFormat, snd_pcm_format_t>, 4> kPreference{{
    {SampleFormat::S16, SND_PCM_FORMAT_S16_LE},
    {SampleFormat::S32, SND_PCM_FORMAT_S32_LE},
    {SampleFormat::F32, SND_PCM_FORMAT_FLOAT_LE},
    {SampleFormat::U16, SND_PCM_FORMAT_U16_LE},
}};

snd_pcm_format_t alsa_format(SampleFormat f) {
  for (auto [ours, theirs] : kPreference)
    if (ours == f) return theirs;
  return SND_PCM_FORMAT_S16_LE;
}

unsigned frame_bytes(const CaptureConfig& c) { return c.channels * sample_bytes(c.format); }

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its own diagnostics to standard error; the program reports
// failures itself.
void quiet_alsa() {
  static const bool once = [] {
    snd_lib_error_set_handler(ignore_alsa_message);
    return true;
  }();
  (void)once;
}

std::string alsa_text(int err) { return snd_strerror(err); }

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
};

std::expected<CaptureCaps, CaptureError> read_caps(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw) {
  if (int err = snd_pcm_hw_params_any(pcm, hw); err < 0)
    return std::unexpected(CaptureError{CaptureError::Kind::Caps, alsa_text(err)});
  // The device's own rates, not those a plug layer would convert to: the
  // samples are resampled here from whatever rate the device runs at.
  snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
  CaptureCaps caps;
  for (auto [ours, theirs] : kPreference)
    if (snd_pcm_hw_params_test_format(pcm, hw, theirs) == 0) caps.formats.push_back(ours);
  for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
    auto format = static_cast<snd_pcm_format_t>(f);
    if (snd_pcm_hw_params_test_format(pcm, hw, format) == 0) {
      caps.first_format_name = snd_pcm_format_name(format);
      break;
    }
  }
  int dir = 0;
  if (int err = snd_pcm_hw_params_get_channels_min(hw, &caps.min_channels); err < 0)
    return std::unexpected(CaptureError{CaptureError::Kind::Caps, alsa_text(err)});
  if (int err = snd_pcm_hw_params_get_channels_max(hw, &caps.max_channels); err < 0)
    return std::unexpected(CaptureError{CaptureError::Kind::Caps, alsa_text(err)});
  if (int err = snd_pcm_hw_params_get_rate_min(hw, &caps.min_rate, &dir); err < 0)
    return std::unexpected(CaptureError{CaptureError::Kind::Caps, alsa_text(err)});
  if (int err = snd_pcm_hw_params_get_rate_max(hw, &caps.max_rate, &dir); err < 0)
    return std::unexpected(CaptureError{CaptureError::Kind::Caps, alsa_text(err)});
  return caps;
}

// Left to itself ALSA picks the device's largest buffer and period (gigabytes
// and seconds on a file device): audio would arrive in bursts and the tail
// before a stop would stay in the device.
constexpr unsigned kBufferMicros = 500'000;
constexpr unsigned kPeriodMicros = 20'000;

int apply(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, const CaptureConfig& c) {
  unsigned rate = c.rate, buffer = kBufferMicros, period = kPeriodMicros;
  int err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, alsa_format(c.format));
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, c.channels);
  if (err >= 0) err = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
  if (err >= 0) err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, nullptr);
  if (err >= 0) err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, nullptr);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  return err;
}

// What the device granted, which may differ from what was asked (a rate near
// the one asked for).
std::expected<CaptureConfig, CaptureError> granted(snd_pcm_t* pcm) {
  HwParams hw;
  int err = snd_pcm_hw_params_current(pcm, hw.p);
  CaptureConfig c;
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
  if (err >= 0) err = snd_pcm_hw_params_get_format(hw.p, &format);
  if (err >= 0) err = snd_pcm_hw_params_get_channels(hw.p, &c.channels);
  if (err >= 0) err = snd_pcm_hw_params_get_rate(hw.p, &c.rate, nullptr);
  if (err < 0) return std::unexpected(CaptureError{CaptureError::Kind::Stream, alsa_text(err)});
  auto ours = std::ranges::find(kPreference, format, &std::pair<SampleFormat, snd_pcm_format_t>::second);
  if (ours == kPreference.end())
    return std::unexpected(CaptureError{CaptureError::Kind::Unsupported, snd_pcm_format_name(format)});
  c.format = ours->first;
  return c;
}

}  // namespace

std::optional<CaptureConfig> choose_config(const CaptureCaps& caps) {
  CaptureConfig c;
  auto accepted = [&](SampleFormat f) { return std::ranges::find(caps.formats, f) != caps.formats.end(); };
  auto format = std::ranges::find_if(kPreference, [&](const auto& p) { return accepted(p.first); });
  if (format == kPreference.end()) return std::nullopt;
  c.format = format->first;
  const unsigned lo_ch = std::max(caps.min_channels, 1u);
  c.channels = std::clamp(2u, lo_ch, std::max(caps.max_channels, lo_ch));
  auto allowed = [&](unsigned r) { return r >= caps.min_rate && r <= caps.max_rate; };
  if (allowed(48'000))
    c.rate = 48'000;
  else if (allowed(44'100))
    c.rate = 44'100;
  else
    c.rate = std::clamp(48'000u, caps.min_rate, std::max(caps.max_rate, caps.min_rate));
  return c;
}

namespace {

struct Pcm {
  snd_pcm_t* handle = nullptr;
  Pcm() = default;
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  ~Pcm() {
    if (handle) snd_pcm_close(handle);
  }
};

class AlsaInput : public AudioInput {
 public:
  AlsaInput(std::unique_ptr<Pcm> pcm, CaptureConfig config) : pcm_(std::move(pcm)), config_(config) {}
  const CaptureConfig& config() const override { return config_; }
  std::expected<void, std::string> read(std::vector<std::byte>& out, std::chrono::milliseconds wait,
                                        const std::function<void(const std::string&)>& on_error) override;
  void drain(std::vector<std::byte>& out) override;

 private:
  std::unique_ptr<Pcm> pcm_;
  CaptureConfig config_;
  // The last read ended in a recovered error and no frame has come since.
  bool recovered_ = false;
};

}  // namespace

std::expected<std::unique_ptr<AudioInput>, CaptureError> AudioInput::open_default() {
  quiet_alsa();
  auto pcm = std::make_unique<Pcm>();
  if (int err = snd_pcm_open(&pcm->handle, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); err < 0) {
    pcm->handle = nullptr;
    return std::unexpected(CaptureError{CaptureError::Kind::NoDevice, alsa_text(err)});
  }
  HwParams hw;
  auto caps = read_caps(pcm->handle, hw.p);
  if (!caps) return std::unexpected(caps.error());
  auto config = choose_config(*caps);
  if (!config) return std::unexpected(CaptureError{CaptureError::Kind::Unsupported, caps->first_format_name});
  int err = apply(pcm->handle, hw.p, *config);
  if (err >= 0) err = snd_pcm_prepare(pcm->handle);
  if (err < 0) return std::unexpected(CaptureError{CaptureError::Kind::Stream, alsa_text(err)});
  auto got = granted(pcm->handle);
  if (!got) return std::unexpected(got.error());
  if (err = snd_pcm_start(pcm->handle); err < 0)
    return std::unexpected(CaptureError{CaptureError::Kind::Stream, alsa_text(err)});
  return std::make_unique<AlsaInput>(std::move(pcm), *got);
}

void AlsaInput::drain(std::vector<std::byte>& out) {
  snd_pcm_t* pcm = pcm_->handle;
  const unsigned frame = frame_bytes(config_);
  // Only what the device holds now: a source that never runs dry (a file at
  // its end) cannot keep the drain going.
  snd_pcm_sframes_t left = snd_pcm_avail(pcm);
  std::array<std::byte, 1024 * 8 * 4> buf;
  const auto chunk = static_cast<snd_pcm_sframes_t>(buf.size() / frame);
  while (left > 0) {
    const snd_pcm_sframes_t n =
        snd_pcm_readi(pcm, buf.data(), static_cast<snd_pcm_uframes_t>(std::min(left, chunk)));
    if (n <= 0) return;
    out.insert(out.end(), buf.begin(), buf.begin() + n * frame);
    left -= n;
  }
}

std::expected<void, std::string> AlsaInput::read(std::vector<std::byte>& out, std::chrono::milliseconds wait,
                                                 const std::function<void(const std::string&)>& on_error) {
  snd_pcm_t* pcm = pcm_->handle;
  const unsigned frame = frame_bytes(config_);
  constexpr snd_pcm_uframes_t kChunk = 1024;
  std::array<std::byte, kChunk * 8 * 4> buf;  // room for 8 channels of 32 bits
  const snd_pcm_uframes_t frames = std::min<snd_pcm_uframes_t>(kChunk, buf.size() / frame);
  snd_pcm_wait(pcm, static_cast<int>(wait.count()));
  for (int round = 0; round < 64; ++round) {
    snd_pcm_sframes_t n = snd_pcm_readi(pcm, buf.data(), frames);
    if (n == -EAGAIN) return {};
    if (n < 0) {
      const int err = static_cast<int>(n);
      // An overrun (or a suspend) stops delivery until the stream is prepared
      // and started again. Anything else, or the same error straight after a
      // recovery, is a stream that is gone: recovering it again would spin.
      const bool recoverable = (err == -EPIPE || err == -ESTRPIPE) && !recovered_;
      if (!recoverable || snd_pcm_recover(pcm, err, 1) < 0) return std::unexpected(alsa_text(err));
      on_error(alsa_text(err));
      recovered_ = true;
      snd_pcm_start(pcm);
      continue;
    }
    if (n == 0) {
      // A device that has nothing and does not block (a file source at its end).
      std::this_thread::sleep_for(wait);
      return {};
    }
    recovered_ = false;
    out.insert(out.end(), buf.begin(), buf.begin() + n * frame);
    if (static_cast<snd_pcm_uframes_t>(n) < frames) return {};
  }
  return {};
}

}  // namespace qv::platform
