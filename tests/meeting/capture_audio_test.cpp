// Capture through real ALSA devices: a device running at 44.1 kHz, a long
// recording's memory, the audio just before a stop, and recordings killed at
// any moment.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "meeting/alsa_device.h"
#include "meeting/recorder.h"
#include "meeting/store.h"
#include "support/cli_run.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv::meeting;

// A 1 kHz tone of `seconds` as raw 16-bit stereo at `rate`, made by sox.
std::string tone(const fs::path& dir, unsigned rate, double seconds) {
  // An empty result means that sox failed, so callers check for it. Two seconds at 44.1 kHz are
  // 88,200 frames of 4 bytes, or 352,800 bytes.
  const fs::path raw = dir / "tone.raw";
  const std::string cmd =
      fmt::format("sox -n -r {} -c 2 -b 16 -e signed -t raw '{}' synth {} sine 1000 vol 0.5", rate,
                  raw.string(), seconds);
  if (std::system(cmd.c_str()) != 0) return {};
  return qv::test::read_text(raw);
}

// Reads a little-endian number from its highest byte down: the bytes 10 27 00 00 (hex) give
// 10,000. The caller makes sure that four bytes are there.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Skips the 44-byte header and scales 16-bit samples to floats. An odd byte at the end is ignored,
// and a file with no audio gives an empty list.
std::vector<float> samples_of(const std::string& wav) {
  std::vector<float> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
    out.push_back(static_cast<float>(static_cast<std::int16_t>(
                      static_cast<unsigned char>(wav[i]) | (static_cast<unsigned char>(wav[i + 1]) << 8))) /
                  32768.0f);
  return out;
}

// Records until `enough` holds, then stops; gives the saved meeting.
store::Meeting record_until(recorder::Options options,
                            const std::function<bool(const recorder::Recorder&)>& enough,
                            std::chrono::seconds limit) {
  // A failed start is reported and gives an empty meeting; ASSERT cannot be used in a function
  // that returns a value.
  auto r = recorder::Recorder::start(std::move(options));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return {};
  EXPECT_TRUE(qv::test::wait_until([&] { return enough(*r); }, limit));
  // Stop is only a request. The meeting is looked up after finished() turns true, so that the
  // saved record is the one read.
  r->send(recorder::Control::Stop);
  EXPECT_TRUE(qv::test::wait_until([&] { return r->finished(); }, 20s));
  return store::find(r->id()).value_or(store::Meeting{});
}

// statm counts in pages and its second number is the resident part. An unreadable file gives 0.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class Capture : public ::testing::Test {
 protected:
  // The feeder writes into a pipe whose reader goes away when a recording ends. With the signal
  // ignored the write returns an error and the feeder leaves its loop.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  qv::test::TempHome home;
};

// Were the 44.1 kHz audio taken for 48 kHz, the two-second tone would last 1.84 seconds and sound
// at about 1,088 Hz; both checks would fail.
TEST_F(Capture, ADeviceGrantingOnly44100HzKeepsPitchAndLength) {
  qv::test::AlsaFifoDevice device(home.root(), 44'100);
  const std::string fed = tone(home.root(), 44'100, 2.0);
  ASSERT_FALSE(fed.empty()) << "sox failed";
  device.feed(fed);
  // Three seconds leave room for the whole tone after the device has opened.
  const auto m = record_until(
      {}, [](const recorder::Recorder& r) { return r.elapsed_ms() >= 3'000; }, 30s);
  const auto audio = samples_of(qv::test::read_text(*store::audio_path(m.id)));
  // The tone is where the recording is loud; before and after it, silence.
  std::size_t first = audio.size(), last = 0;
  for (std::size_t i = 0; i < audio.size(); ++i)
    if (std::fabs(audio[i]) > 0.1f) first = std::min(first, i), last = i;
  // first starts at the end and last at 0, so a recording with no loud sample fails here, before
  // the length is computed.
  ASSERT_LT(first, last) << "no tone recorded";
  const double seconds = static_cast<double>(last - first + 1) / 16'000.0;
  EXPECT_NEAR(seconds, 2.0, 2.0 * 0.02);
  std::size_t crossings = 0;
  for (std::size_t i = first + 1; i <= last; ++i)
    if ((audio[i - 1] < 0) != (audio[i] < 0)) ++crossings;
  // A sine crosses zero twice per cycle: 4,000 crossings in 2 seconds are 1,000 Hz.
  EXPECT_NEAR(static_cast<double>(crossings) / 2.0 / seconds, 1'000.0, 10.0);
}

// Nine minutes of 16 kHz 16-bit mono are about 16.5 MB, so a recorder that kept its audio in
// memory would go well past the 5 MB allowed.
TEST_F(Capture, MemoryStaysFlatOverATenMinuteRecording) {
  qv::test::AlsaFifoDevice device(home.root());
  device.feed({}, false);  // silence, as fast as the capture takes it
  recorder::Options options;
  options.period = 10ms;
  // Longer than the recording, so no periodic checkpoint falls into it.
  options.checkpoint = 1h;
  std::size_t at_one_minute = 0;
  const auto m = record_until(
      options,
      [&](const recorder::Recorder& r) {
        // The starting point is taken once, at the first poll past one minute, so that what is set
        // up at the start does not count as growth.
        if (at_one_minute == 0 && r.elapsed_ms() >= 60'000) at_one_minute = resident_bytes();
        return r.elapsed_ms() >= 600'000;
      },
      std::chrono::seconds(300));
  const std::size_t at_the_end = resident_bytes();
  ASSERT_GT(at_one_minute, 0u);
  const double grown_mb =
      (static_cast<double>(at_the_end) - static_cast<double>(at_one_minute)) / (1024.0 * 1024.0);
  std::cout << fmt::format("resident memory: {:.1f} MB at one minute, {:.1f} MB at ten ({:+.2f} MB)\n",
                           at_one_minute / 1048576.0, at_the_end / 1048576.0, grown_mb);
  EXPECT_LT(grown_mb, 5.0);
  EXPECT_GE(m.duration_ms, 600'000u);
}

TEST_F(Capture, SixSecondsFedInRealTimeSaveAlmostAllOfThem) {
  qv::test::AlsaFifoDevice device(home.root());
  // Two seconds longer than the recording, so the tone does not run out before the stop.
  const std::string fed = tone(home.root(), 48'000, 8.0);
  ASSERT_FALSE(fed.empty());
  device.feed(fed);
  const auto run = qv::test::run_entry_captured({"meeting-record", "6"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto m = store::list().at(0);
  EXPECT_GE(m.duration_ms, 5'800u) << run.out;
  // Above six seconds by what the device delivered while the recording opened.
  EXPECT_LE(m.duration_ms, 8'500u) << run.out;
}

// The child's body: a recording with short periods on the default device,
// until it is killed.
[[noreturn]] void record_until_killed() {
  recorder::Options options;
  options.period = 10ms;
  options.checkpoint = 250ms;
  auto r = recorder::Recorder::start(std::move(options));
  // _exit skips the exit handlers and buffered output that the child copied from the test process.
  if (!r) ::_exit(3);
  // pause returns after a handled signal, so it is called again; only the kill ends the child.
  for (;;) ::pause();
}

// Sets two measures side by side: on_disk comes from the file's length, the counted values from
// the size in its header, before and after recovery.
struct Round {
  int kill_ms = 0;
  bool after_audio = false;
  std::string id;             // empty: the folder never got a record
  std::uint64_t on_disk = 0;  // whole samples after the header
  std::uint64_t counted_before = 0, counted_after = 0;
  bool folder_left = false;
};

// A missing root gives an empty set instead of an exception. Comparing the sets from before and
// after a recording shows its folder.
std::set<std::string> folders() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(*store::root(), ec)) out.insert(e.path().filename());
  return out;
}

// A new folder's audio file has samples after its header.
bool audio_flows(const std::set<std::string>& before) {
  for (const auto& name : folders()) {
    std::error_code ec;
    // On an error file_size returns the largest possible number, which is above 44, so ec has to
    // be checked as well. The file may not exist yet when this is polled.
    if (!before.contains(name) && fs::file_size(*store::root() / name / "audio.wav", ec) > 44 && !ec)
      return true;
  }
  return false;
}

// Each round kills a recording process, runs the recovery in this one and compares the header with
// the file's real length. A folder may disappear only if it held no whole sample.
TEST_F(Capture, KilledAtAnyMomentEveryWavPlaysToItsEndAfterTheNextStart) {
  const std::string fed = tone(home.root(), 48'000, 3.0);
  ASSERT_FALSE(fed.empty());
  fs::create_directories(*store::root());
  // The first moments count from the start, before any record or audio; the
  // others from the first audio on disk: before, at and between the
  // checkpoints every 250 ms of recording.
  struct Moment {
    int ms;
    bool after_audio;
  };
  const Moment moments[] = {{0, false},  {5, false},  {15, false}, {30, false}, {60, false},
                            {0, true},   {30, true},  {80, true},  {120, true}, {200, true},
                            {240, true}, {250, true}, {260, true}, {300, true}, {400, true},
                            {500, true}, {510, true}, {600, true}, {750, true}, {900, true}};
  std::vector<Round> rounds;
  for (const auto& [kill_ms, after_audio] : moments) {
    SCOPED_TRACE(fmt::format("{} ms after the {}", kill_ms, after_audio ? "first audio" : "start"));
    // Each round gets its own FIFO and configuration, so nothing of the killed recording's device
    // reaches the next.
    const fs::path dir = home.root() / fmt::format("device-{}-{}", kill_ms, after_audio);
    fs::create_directories(dir);
    const auto before = folders();
    Round round;
    round.kill_ms = kill_ms;
    round.after_audio = after_audio;
    {
      qv::test::AlsaFifoDevice device(dir);
      // The device is set up before the fork so that the child inherits its configuration path.
      // Feeding starts after it, so the feeder thread and its end of the FIFO belong to the parent
      // alone.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) record_until_killed();
      device.feed(fed);
      if (after_audio) {
        // EXPECT, not ASSERT: a return here would skip the kill below and leave the child running.
        EXPECT_TRUE(qv::test::wait_until([&] { return audio_flows(before); }, 30s));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_ms));
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    // The child has been reaped by now, so no folder can still appear. A kill before the folder
    // was made leaves the id empty.
    for (const auto& name : folders())
      if (!before.contains(name)) round.id = name;
    if (!round.id.empty()) {
      const fs::path wav = *store::root() / round.id / "audio.wav";
      const std::string bytes = qv::test::read_text(wav);
      if (bytes.size() >= 44) {
        round.on_disk = (bytes.size() - 44) / 2;
        // The data size stands at byte 40 of the header, in bytes; two make a sample. It may lag
        // behind the file's length when the kill falls between checkpoints.
        round.counted_before = le32(bytes, 40) / 2;
      }
    }
    store::recover_interrupted();  // what the next start does
    if (!round.id.empty()) round.folder_left = fs::exists(*store::root() / round.id);
    if (round.folder_left) {
      const fs::path wav = *store::root() / round.id / "audio.wav";
      const std::string bytes = qv::test::read_text(wav);
      ASSERT_GE(bytes.size(), 44u);
      round.counted_after = le32(bytes, 40) / 2;
      // The size at byte 4 covers the file after its first 8 bytes. For 4,000 samples the data
      // size is 8,000, this one 8,036 and the file 8,044 bytes.
      EXPECT_EQ(le32(bytes, 4), 36 + le32(bytes, 40));
      EXPECT_EQ(round.counted_after, (bytes.size() - 44) / 2);
      const auto m = store::find(round.id);
      ASSERT_TRUE(m) << "a folder with audio but no record";
      // Nothing was marked in these recordings: a meeting left holds audio.
      EXPECT_GT(round.counted_after, 0u) << "a recording that holds nothing stays listed";
      // Rounded down to whole milliseconds: 4,000 samples give 250.
      EXPECT_EQ(m->duration_ms, round.counted_after * 1'000 / 16'000);
      EXPECT_NE(m->status, store::Status::Recording);
      // A real reader takes the file to its end.
      const std::string soxi =
          fmt::format("test \"$(soxi -s '{}')\" = {}", wav.string(), round.counted_after);
      // soxi prints the sample count it reads from the file, and the shell's test makes a
      // difference a non-zero status.
      EXPECT_EQ(std::system(soxi.c_str()), 0);
      const std::string sox = fmt::format("sox -q '{}' -n 2>/dev/null", wav.string());
      // Decodes all the audio and discards it.
      EXPECT_EQ(std::system(sox.c_str()), 0);
    } else if (!round.id.empty()) {
      EXPECT_EQ(round.on_disk, 0u) << "a folder with audio was removed";
    }
    rounds.push_back(round);
  }
  // The table shows where each kill fell, as the timing differs from run to run.
  std::cout << "kill at | folder | samples on disk | counted before recovery | counted after\n";
  for (const auto& r : rounds)
    std::cout << fmt::format("{:>4} ms after the {} | {} | {} | {} | {}\n", r.kill_ms,
                             r.after_audio ? "first audio" : "start",
                             r.id.empty() ? "none" : (r.folder_left ? "kept" : "removed"), r.on_disk,
                             r.counted_before, r.counted_after);
}

}  // namespace
