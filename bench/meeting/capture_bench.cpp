// CPU time of one recorded minute of 48 kHz stereo 16-bit input: capture
// (conversion, mono mix, resampling) and the recorder's work (mixing, soft
// limit, WAV writing). Divide by 60 s for the share of one core.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "meeting/audio.h"
#include "meeting/detail/wav_writer.h"
#include "meeting/recorder.h"

namespace {
using namespace qv::meeting;
constexpr std::size_t kFramesPerMinute = 48'000 * 60;
constexpr std::size_t kChunkFrames = 1'024;  // one device read

std::vector<std::byte> chunk_of_tone() {
  std::vector<std::int16_t> samples(kChunkFrames * 2);
  for (std::size_t i = 0; i < kChunkFrames; ++i)
    samples[2 * i] = samples[2 * i + 1] =
        static_cast<std::int16_t>(8'000 * std::sin(static_cast<double>(i) * 0.05));
  std::vector<std::byte> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

void CaptureOneMinute(benchmark::State& state) {
  const auto chunk = chunk_of_tone();
  for (auto _ : state) {
    audio::Source source;
    audio::Converter converter(audio::Format::S16, 2, 48'000, source);
    for (std::size_t done = 0; done < kFramesPerMinute; done += kChunkFrames) {
      converter.feed(chunk);
      // The recorder takes the queue every 100 ms; keep it from filling here.
      if (source.queued() > 100'000) benchmark::DoNotOptimize(source.take(UINT64_MAX));
    }
  }
}
BENCHMARK(CaptureOneMinute)->Unit(benchmark::kMillisecond);

void RecorderLoopOneMinute(benchmark::State& state) {
  const auto path =
      std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()) + ".wav");
  for (auto _ : state) {
    audio::Capture capture;
    capture.mic.set_active(true);
    auto wav = detail::WavWriter::create(path);
    const std::vector<float> cycle(1'600, 0.25f);  // 100 ms at 16 kHz
    for (int i = 0; i < 600; ++i) {
      capture.mic.push(cycle);
      for (float s : recorder::take_mixed(capture)) wav->write(recorder::pcm_value(s));
      if (i % 100 == 99) (void)wav->flush();  // a checkpoint every 10 s
    }
    (void)wav->finalize();
  }
  std::filesystem::remove(path);
}
BENCHMARK(RecorderLoopOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace
