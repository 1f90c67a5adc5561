/*
 * Carries microphone sound from the device to a queue of mono samples at `kRate`. `start` opens
 * the input, reports the outcome once, then reads until `done` is set; each block of bytes goes
 * through a Converter, which mixes it to mono, resamples it and pushes it into the Source. When a
 * read fails, `reopen` waits for the device and a new Converter is made to suit it. The Source's
 * queue is guarded by its mutex, while the level goes through atomics.
 */
#include "meeting/audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"

namespace qv::meeting::audio {

void Source::push(std::span<const float> samples) {
  float peak = 0.0f;
  for (float s : samples)
    if (!std::isnan(s)) peak = std::fmax(peak, std::fabs(s));
  // The largest since the last reading: an atomic max, -1 (nothing yet) below any peak.
  for (float seen = pending_level_.load(std::memory_order_relaxed);
       seen < peak && !pending_level_.compare_exchange_weak(seen, peak, std::memory_order_relaxed);) {
  }
  std::lock_guard lock(mutex_);
  queue_.insert(queue_.end(), samples.begin(), samples.end());
  // Over the limit the oldest samples go, so a slow reader loses the start and not the latest
  // sound.
  if (queue_.size() > kQueueLimit) queue_.erase(queue_.begin(), queue_.end() - kQueueLimit);
}

float Source::take_level() const {
  // Swapping in -1 starts a new interval. With no push since the last reading the stored level is
  // given again: peaks 0.2 and 0.5 read as 0.5, then as 0.5 once more.
  const float pending = pending_level_.exchange(-1.0f, std::memory_order_relaxed);
  if (pending >= 0.0f) level_.store(pending, std::memory_order_relaxed);
  return level_.load(std::memory_order_relaxed);
}

std::vector<float> Source::take(std::uint64_t n) {
  std::lock_guard lock(mutex_);
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, queue_.size()));
  std::vector<float> out(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
  return out;
}

std::size_t Source::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Input samples per output sample. A rate of 0 is taken as 1, because a step of 0 would keep
// `process` in its loop for ever.
Resampler::Resampler(std::uint32_t input_rate)
    : step_(static_cast<double>(input_rate == 0 ? 1 : input_rate) / kRate) {}

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
  const auto length = static_cast<double>(input.size());
  // `pos_` carries its remainder over, so blocks join without a jump. With step 1.5, four samples
  // and `pos_` 0, it emits at 0, 1.5 and 3, reaches 4.5 and leaves 0.5: halfway between `last_`
  // and the next block's first sample.
  while (pos_ < length) {
    const auto i = static_cast<std::size_t>(std::floor(pos_));
    const auto frac = static_cast<float>(pos_ - static_cast<double>(i));
    const float prev = i < 1 ? last_ : input[i - 1];
    const float cur = input[i];
    out.push_back(prev + (cur - prev) * frac);
    pos_ += step_;
  }
  if (!input.empty()) last_ = input.back();
  pos_ -= length;
}

namespace {

template <class T>
T load(const std::byte* p) {
  T v;
  // Copied because the bytes need not be aligned for T.
  std::memcpy(&v, p, sizeof v);
  return v;
}

float sample_at(Format format, const std::byte* p) {
  // Integer samples are scaled to the range -1 to 1: S16 16384 gives 0.5, U16 0 gives -1 and U16
  // 32768 gives 0.
  switch (format) {
    case Format::S16:
      return static_cast<float>(load<std::int16_t>(p)) * 0x1p-15f;
    case Format::S32:
      return static_cast<float>(load<std::int32_t>(p)) * 0x1p-31f;
    case Format::U16:
      return (static_cast<float>(load<std::uint16_t>(p)) - 32768.0f) * 0x1p-15f;
    case Format::F32:
      return load<float>(p);
  }
  return 0.0f;
}

}  // namespace

void to_mono(Format format, std::span<const std::byte> interleaved, std::uint32_t channels,
             std::vector<float>& out) {
  // With zero channels the loop below would not advance.
  channels = std::max<std::uint32_t>(channels, 1);
  const std::size_t width = platform::sample_bytes(format);
  const std::size_t samples = interleaved.size() / width;
  out.clear();
  for (std::size_t start = 0; start < samples; start += channels) {
    float sum = 0.0f;
    const std::size_t end = std::min<std::size_t>(start + channels, samples);
    for (std::size_t i = start; i < end; ++i) sum += sample_at(format, interleaved.data() + i * width);
    // Divides by the full channel count even for a cut last frame, so its missing samples count as
    // silence.
    out.push_back(sum / static_cast<float>(channels));
  }
}

Converter::Converter(Format format, std::uint32_t channels, std::uint32_t rate, Source& target)
    : format_(format), channels_(std::max<std::uint32_t>(channels, 1)), resampler_(rate), target_(target) {}

void Converter::feed(std::span<const std::byte> interleaved) {
  to_mono(format_, interleaved, channels_, mono_);
  // `process` appends, so without this the previous block would be pushed again.
  resampled_.clear();
  resampler_.process(mono_, resampled_);
  target_.push(resampled_);
}

namespace {

std::string mic_error_text(const platform::CaptureError& e) {
  using Kind = platform::CaptureError::Kind;
  switch (e.kind) {
    case Kind::NoDevice:
      return "没有找到麦克风";
    case Kind::Caps:
      return fmt::format("读取音频格式失败：{}", e.text);
    case Kind::Unsupported:
      return fmt::format("不支持的音频格式 {}", e.text);
    case Kind::Stream:
      return e.text;
  }
  return e.text;
}

void print_stream_error(const std::string& text) { log_line(fmt::format("[会议] 音频流出错：{}", text)); }

}  // namespace

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

// `from` must not be later than `to`: a negative span would wrap to a huge number.
std::uint64_t ms_between(std::chrono::steady_clock::time_point from,
                         std::chrono::steady_clock::time_point to) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Waits for the gone device to come back, trying to open it less and less
// often; none when `done` is set first.
std::unique_ptr<platform::AudioInput> reopen(const OpenInput& open, Source& mic,
                                             const std::atomic<bool>& done) {
  using Clock = std::chrono::steady_clock;
  mic.set_gone(true);
  // Earlier gaps stay in the sum: 3000 ms before and 2000 ms now gives 5000.
  const std::uint64_t lost_before = mic.lost_ms();
  const auto since = Clock::now();
  auto wait = std::chrono::milliseconds(100);
  auto next_try = since + wait;
  while (!done.load()) {
    std::this_thread::sleep_for(kPoll);
    const auto now = Clock::now();
    mic.set_lost_ms(lost_before + ms_between(since, now));
    if (now < next_try) continue;
    if (auto again = open()) {
      const std::uint64_t gap = ms_between(since, Clock::now());
      mic.set_lost_ms(lost_before + gap);
      mic.set_gone(false);
      log_line(fmt::format("[会议] 音频已恢复，丢失 {} 秒", lost_seconds(gap)));
      return std::move(*again);
    }
    // Doubles from 100 ms to 200, 400 and so on up to the limit, counted from the end of the
    // failed try. The loop still wakes every `kPoll` to look at `done`.
    wait = std::min(wait * 2, kMostReopenWait);
    next_try = Clock::now() + wait;
  }
  return nullptr;
}

}  // namespace

void start(std::shared_ptr<Channel<Opened>> opened, std::shared_ptr<Capture> capture,
           std::shared_ptr<std::atomic<bool>> done, const OpenInput& open) {
  std::unique_ptr<platform::AudioInput> input;
  Opened report;
  report.system = std::string("这个系统暂不支持录制电脑声音");
  if (auto first = open()) {
    input = std::move(*first);
    capture->mic.set_active(true);
    report.mic = Opened::Ok{};
  } else {
    report.mic = mic_error_text(first.error());
  }
  opened->send(std::move(report));
  // Without a microphone the call still lasts until `done` is set.
  if (!input) {
    while (!done->load()) std::this_thread::sleep_for(kPoll);
    capture->system.set_active(false);
    return;
  }

  std::optional<Converter> converter;
  auto convert_for = [&] {
    const auto& c = input->config();
    converter.emplace(c.format, c.channels, c.rate, capture->mic);
  };
  convert_for();
  std::vector<std::byte> bytes;
  while (!done->load()) {
    bytes.clear();
    auto read = input->read(bytes, kPoll, print_stream_error);
    // Bytes that came in before a failure are used before the result is looked at.
    if (!bytes.empty()) converter->feed(bytes);
    if (read) continue;
    print_stream_error(read.error());
    input.reset();  // closed at once: a sound server that comes back finds no stale client
    input = reopen(open, capture->mic, *done);
    if (!input) break;
    convert_for();
  }
  // No input is left if `done` was set during `reopen`. Otherwise what `drain` hands over is
  // queued before the source is marked inactive.
  if (input) {
    bytes.clear();
    input->drain(bytes);
    if (!bytes.empty()) converter->feed(bytes);
  }
  capture->mic.set_active(false);
  capture->system.set_active(false);
}

}  // namespace qv::meeting::audio
