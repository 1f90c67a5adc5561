// Conversion, mono mixing, resampling and the input queue of audio capture.
#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include <random>
#include <thread>

#include <fmt/format.h>

#include "meeting/audio.h"
#include "support/wait.h"

namespace {
using namespace qv::meeting::audio;

// Copies the values as they lie in memory, in the machine's own byte order, which is how to_mono
// gets its input here. Three int16_t values give 6 bytes.
template <class T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

// The expected values are exact in binary, so whole vectors can be compared with EXPECT_EQ. Signed
// 16384 / 32768 is 0.5, and unsigned 65535 gives (65535 - 32768) / 32768, just below 1. The float
// row holds -2.0 to show that floats are not clamped.
TEST(AudioConvert, EachFormatScalesToPlusMinusOne) {
  struct Row {
    const char* name;
    Format format;
    std::vector<std::byte> input;
    std::vector<float> expected;
  };
  const Row rows[] = {
      {"signed 16", Format::S16, bytes_of<std::int16_t>({0, 16384, -32768}), {0.0f, 0.5f, -1.0f}},
      {"signed 32", Format::S32, bytes_of<std::int32_t>({0, 1 << 30, INT32_MIN}), {0.0f, 0.5f, -1.0f}},
      {"unsigned 16: 32768 is silence, 0 is -1",
       Format::U16,
       bytes_of<std::uint16_t>({32768, 0, 65535}),
       {0.0f, -1.0f, 32767.0f / 32768.0f}},
      {"float unchanged", Format::F32, bytes_of<float>({0.25f, -2.0f}), {0.25f, -2.0f}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<float> out;
    // One channel keeps mixing out of this test; the next one covers it.
    to_mono(row.format, row.input, 1, out);
    EXPECT_EQ(out, row.expected);
  }
}

// In the three-channel row the first group gives 0.9 / 3 = 0.3. The last group has a single sample
// and still gives 0.6 / 3 = 0.2, not 0.6.
TEST(AudioConvert, MonoAveragesOverTheFullChannelCount) {
  struct Row {
    const char* name;
    std::vector<float> interleaved;
    std::uint32_t channels;
    std::vector<float> expected;
  };
  const Row rows[] = {
      {"stereo pairs", {1.0f, 0.0f, 0.5f, 0.5f}, 2, {0.5f, 0.5f}},
      {"short last group still divided by all channels", {0.3f, 0.3f, 0.3f, 0.6f}, 3, {0.3f, 0.2f}},
      {"zero channels count as one", {0.1f, 0.2f}, 0, {0.1f, 0.2f}},
      {"empty buffer", {}, 2, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::byte> in(row.interleaved.size() * 4);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!in.empty()) std::memcpy(in.data(), row.interleaved.data(), in.size());
    std::vector<float> out;
    to_mono(Format::F32, in, row.channels, out);
    // Stops here on a wrong length, as the loop below indexes the expected values by the output's
    // size.
    ASSERT_EQ(out.size(), row.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], row.expected[i]);
  }
}

// Feeds the input in pieces to one Resampler, so its position and last sample must carry over
// between calls. The cuts must ascend and stay within the input, because the piece length to -
// from is unsigned.
std::vector<float> resample(std::uint32_t rate, const std::vector<float>& input,
                            std::vector<std::size_t> cuts) {
  Resampler r(rate);
  std::vector<float> out;
  std::size_t from = 0;
  // The end of the input closes the last piece; with no cuts it is the only one.
  cuts.push_back(input.size());
  for (std::size_t to : cuts) {
    r.process(std::span(input).subspan(from, to - from), out);
    from = to;
  }
  return out;
}

// The step is the rate over 16,000, and the ramp's values equal their positions after a leading
// zero. At 48 kHz the step of 3 reads 0, 3, 6 and 9; at 44.1 kHz the second output lies at
// 2.75625, between samples 2 and 3, and so has that very value.
TEST(AudioResampler, FixedRatesGiveTheExpectedSamples) {
  std::vector<float> ramp(12);
  std::iota(ramp.begin(), ramp.end(), 1.0f);
  // 48 kHz takes every third sample, one sample late; 16 kHz delays by one.
  EXPECT_EQ(resample(48'000, ramp, {}), (std::vector<float>{0.0f, 3.0f, 6.0f, 9.0f}));
  // The cut after the first sample also checks that the delayed sample survives from one call to
  // the next.
  EXPECT_EQ(resample(16'000, {1, 2, 3}, {1}), (std::vector<float>{0.0f, 1.0f, 2.0f}));
  // A rate of 0 counts as 1 Hz: a step of 1/16,000 keeps reading the first gap.
  EXPECT_NEAR(static_cast<double>(resample(0, {1.0f}, {}).size()), 16'000.0, 1.0);
  // 44.1 kHz steps by a fraction and interpolates.
  auto out = resample(44'100, ramp, {});
  ASSERT_GE(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[1], 2.75625f);
}

TEST(AudioResampler, AnySplitOfTheInputGivesTheSameOutput) {
  // The fixed seed gives the same samples and cuts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  // 4,801 is a multiple of neither 2 nor 3, so at 48 kHz the input ends part-way through a step.
  std::vector<float> input(4'801);
  for (auto& s : input) s = sample(rng);
  struct Row {
    const char* name;
    std::uint32_t rate;
    float tolerance;  // a fractional step carries the position with rounding
  };
  const Row rows[] = {{"48 kHz, whole step", 48'000, 0.0f},
                      {"16 kHz, step 1", 16'000, 0.0f},
                      {"8 kHz, half step", 8'000, 0.0f},
                      {"44.1 kHz, fractional step", 44'100, 1e-5f},
                      {"22.05 kHz, fractional step", 22'050, 1e-5f}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto whole = resample(row.rate, input, {});
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> cuts;
      std::uniform_int_distribution<std::size_t> at(0, input.size());
      for (int i = 0; i < 6; ++i) cuts.push_back(at(rng));
      // resample needs ascending cuts. Two equal cuts, or one at 0 or at the end, give an empty
      // piece, which must change nothing.
      std::ranges::sort(cuts);
      const auto split = resample(row.rate, input, cuts);
      ASSERT_EQ(split.size(), whole.size());
      for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(split[i], whole[i], row.tolerance) << i;
    }
  }
}

// 480 frames at 48 kHz are 10 ms, hence 160 samples at 16 kHz. Each frame averages to (0.5 + 0.1)
// / 2 = 0.3.
TEST(AudioConverter, StereoFloatAt48kHzGivesOneThirdOfTheFramesAveraged) {
  Source source;
  Converter c(Format::F32, 2, 48'000, source);
  std::vector<float> frames(480 * 2);
  for (std::size_t i = 0; i < 480; ++i) {
    frames[2 * i] = 0.5f;
    frames[2 * i + 1] = 0.1f;
  }
  std::vector<std::byte> in(frames.size() * 4);
  std::memcpy(in.data(), frames.data(), in.size());
  c.feed(in);
  auto out = source.take(UINT64_MAX);
  ASSERT_EQ(out.size(), 160u);
  EXPECT_FLOAT_EQ(out[0], 0.0f);  // the one sample of delay
  EXPECT_FLOAT_EQ(out[1], 0.3f);
  // The samples were taken out above, yet the level is still there: take and take_level work
  // independently.
  EXPECT_FLOAT_EQ(source.take_level(), 0.3f);
}

// Of 200,000 samples the newest 160,000 stay, ten seconds at 16 kHz, so the first one left is
// number 40,000. The ramp's values are whole numbers small enough for a float to hold exactly.
TEST(AudioSource, KeepsTheNewestTenSecondsAndReportsThePeak) {
  Source s;
  std::vector<float> many(200'000);
  std::iota(many.begin(), many.end(), 0.0f);
  // A not-a-number sample must not spoil the peak, even though it is among those dropped from the
  // queue.
  many[5] = NAN;
  s.push(many);
  EXPECT_EQ(s.queued(), kQueueLimit);
  EXPECT_FLOAT_EQ(s.take_level(), 199'999.0f);
  auto first = s.take(2);
  EXPECT_EQ(first, (std::vector<float>{40'000.0f, 40'001.0f}));
  EXPECT_EQ(s.take(UINT64_MAX).size(), kQueueLimit - 2);
  EXPECT_TRUE(s.take(5).empty());
  s.push({});
  EXPECT_EQ(s.take_level(), 0.0f);  // an empty chunk
}

// The bar and the command line read the level every 100 or 500 ms while
// chunks arrive every 20 ms or so: a short sound between two readings counts.
TEST(AudioSource, TheLevelIsThePeakSinceTheLastReading) {
  // One Source serves all the steps, so their order matters: the second step expects the 0.9 that
  // the first one read.
  Source s;
  struct Step {
    const char* name;
    std::vector<std::vector<float>> pushed;
    float read;
  };
  const Step steps[] = {
      {"a click followed by quiet chunks", {{0.0f, 0.9f, -0.2f}, {0.1f}, {0.05f, -0.1f}}, 0.9f},
      {"nothing new repeats the last reading", {}, 0.9f},
      {"a quieter chunk after the reading", {{-0.3f}}, 0.3f},
      {"a not-a-number sample is passed over", {{NAN, 0.25f}, {0.0f}}, 0.25f},
      {"silence reads as zero", {{0.0f}, {}}, 0.0f},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    for (const auto& chunk : step.pushed) s.push(chunk);
    EXPECT_FLOAT_EQ(s.take_level(), step.read);
  }
}

// A capture device that the test takes away and brings back: 16 kHz mono
// floats, a block of 0.5 per read while it is there.
struct Room {
  // Atomic because the test changes and reads these while the audio thread uses them through the
  // device and the open function.
  std::atomic<bool> present{true};
  std::atomic<int> opens{0}, reads_while_gone{0};
};

class FakeDevice : public qv::platform::AudioInput {
 public:
  explicit FakeDevice(std::shared_ptr<Room> room) : room_(std::move(room)) {}
  const qv::platform::CaptureConfig& config() const override { return config_; }
  std::expected<void, std::string> read(std::vector<std::byte>& out, std::chrono::milliseconds,
                                        const std::function<void(const std::string&)>&) override {
    // 80 samples at 16 kHz last 5 ms, so the fake delivers at about the pace of a real device.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!room_->present) {
      ++room_->reads_while_gone;
      // The expected error output at the end of the test contains this text.
      return std::unexpected(std::string("Broken pipe"));
    }
    const std::vector<float> block(80, 0.5f);
    const auto* bytes = reinterpret_cast<const std::byte*>(block.data());
    out.insert(out.end(), bytes, bytes + block.size() * sizeof(float));
    return {};
  }
  void drain(std::vector<std::byte>&) override {}

 private:
  std::shared_ptr<Room> room_;
  qv::platform::CaptureConfig config_{Format::F32, 1, 16'000};
};

// Gives the processor time used by that thread alone, or -1 on failure. The thread must not have
// been joined yet.
double thread_cpu_seconds(std::thread& t) {
  clockid_t clock{};
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes the device away for 1.5 seconds and brings it back. While it is gone the thread must retry
// with growing waits, use hardly any processor time, queue nothing and count the lost time;
// afterwards audio must flow again.
TEST(AudioThread, ADeviceThatGoesAwayIsSaidOnceWaitedForQuietlyAndReopened) {
  auto room = std::make_shared<Room>();
  auto opened = std::make_shared<qv::Channel<Opened>>();
  auto capture = std::make_shared<Capture>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Counts failed attempts too, so opens shows how often the thread tried.
  const OpenInput open =
      [room]() -> std::expected<std::unique_ptr<qv::platform::AudioInput>, qv::platform::CaptureError> {
    ++room->opens;
    if (!room->present) return std::unexpected(qv::platform::CaptureError{});
    return std::make_unique<FakeDevice>(room);
  };
  ::testing::internal::CaptureStderr();
  std::thread audio([=] { start(opened, capture, done, open); });
  // However the test ends, the thread stops and is joined.
  const std::unique_ptr<std::thread, void (*)(std::thread*)> joined(&audio, [](std::thread* t) {
    if (t->joinable()) t->join();
  });
  // Declared after the joining guard and so destroyed before it: the stop flag is set first, then
  // the thread is joined. In the other order an early return would wait for a thread that had not
  // been told to stop.
  const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> stop(
      done.get(), [](std::atomic<bool>* d) { *d = true; });
  ASSERT_TRUE(opened->pop_wait());
  ASSERT_TRUE(qv::test::wait_until([&] { return capture->mic.queued() > 0; }));

  room->present = false;
  ASSERT_TRUE(qv::test::wait_until([&] { return capture->mic.gone(); }));
  (void)capture->mic.take(UINT64_MAX);
  const double cpu_before = thread_cpu_seconds(audio);
  std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
  const double cpu = thread_cpu_seconds(audio) - cpu_before;
  // One failed read, then tries to open it 100, 200, 400 and 800 ms apart.
  EXPECT_EQ(room->reads_while_gone, 1);
  // One opening at the start, then retries about 100, 300, 700 and 1,500 ms after the loss. The
  // last may fall on either side of the reading, which makes 4 or 5; 6 leaves room for a slow
  // machine.
  EXPECT_GE(room->opens, 4);
  EXPECT_LE(room->opens, 6);
  EXPECT_LT(cpu, 0.05 * 1.5) << "the thread spins while the device is gone";
  // The count must grow during the gap, not only once the device is back.
  EXPECT_GE(capture->mic.lost_ms(), 1'400u);
  EXPECT_TRUE(capture->mic.active());
  // The queue was emptied after the loss, so zero shows that nothing was put in for the missing
  // time.
  EXPECT_EQ(capture->mic.queued(), 0u);

  room->present = true;
  ASSERT_TRUE(qv::test::wait_until([&] { return !capture->mic.gone() && capture->mic.queued() > 0; }));
  const std::uint64_t lost = capture->mic.lost_ms();
  EXPECT_GE(lost, 1'500u);
  // The device may return just after a failed try, so one longest wait is added, and 500 ms for
  // slow scheduling.
  EXPECT_LE(lost, 1'500u + static_cast<std::uint64_t>(kMostReopenWait.count()) + 500);
  *done = true;
  // Joined before the captured output is read, so that no line can still be on its way; the guard
  // then finds nothing to join.
  audio.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The exact match also proves that the failed retries print nothing. Seconds are rounded to the
  // nearest: 2,300 ms gives 2 and 2,600 ms gives 3.
  EXPECT_EQ(err, fmt::format("[会议] 音频流出错：Broken pipe\n[会议] 音频已恢复，丢失 {} 秒\n",
                             (lost + 500) / 1'000));
  EXPECT_EQ(capture->mic.lost_ms(), lost);
  EXPECT_FALSE(capture->mic.gone());
}

}  // namespace
