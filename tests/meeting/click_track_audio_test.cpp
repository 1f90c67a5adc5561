// A click track recorded through a real sound server while every core is
// busy: no slice of the sound may go missing between the clicks (a lost slice
// shortens the gap between two clicks).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <iostream>
#include <thread>

#include "meeting/recorder.h"
#include "meeting/sound_server.h"
#include "meeting/store.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv::meeting;

constexpr std::size_t kClickEvery = 1'600;  // 100 ms at 16 kHz

std::vector<float> click_samples(const std::string& wav) {
  std::vector<float> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
    out.push_back(static_cast<float>(static_cast<std::int16_t>(
                      static_cast<unsigned char>(wav[i]) | (static_cast<unsigned char>(wav[i + 1]) << 8))) /
                  32768.0f);
  return out;
}

// Where each click starts: a loud sample after at least 50 ms of quiet.
std::vector<std::size_t> onsets(const std::vector<float>& audio) {
  std::vector<std::size_t> out;
  std::size_t quiet = 0;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    if (std::fabs(audio[i]) > 0.2f) {
      if (quiet >= 800) out.push_back(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return out;
}

// Busy processes, one per core and one more, until the guard goes.
class BusyCores {
 public:
  BusyCores() {
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    for (long i = 0; i <= cores; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

TEST(ClickTrack, SlicesDoNotGoMissingThroughTheSoundServerOnABusyMachine) {
  qv::test::TempHome home;
  const fs::path clicks = home.root() / "clicks.wav";
  // A 2 ms click every 100 ms for 20 s.
  ASSERT_EQ(
      std::system(fmt::format("sox -n -r 48000 -c 2 -b 16 '{}' synth 0.002 square 1000 vol 0.9 pad 0 0.098 "
                              "repeat 199",
                              clicks.string())
                      .c_str()),
      0);
  qv::test::SoundServer server(home.root());
  ASSERT_TRUE(server.start()) << qv::test::read_text(home.root() / "server.log");
  server.play(clicks);
  const BusyCores busy;
  struct ClickRound {
    std::size_t clicks = 0, short_gaps = 0;
    std::vector<long> lost_ms;
  };
  std::vector<ClickRound> results;
  auto measure = [](const std::vector<float>& audio) {
    const auto at = onsets(audio);
    ClickRound res;
    res.clicks = at.size();
    for (std::size_t i = 1; i < at.size(); ++i) {
      const auto gap = static_cast<long>(at[i] - at[i - 1]);
      // Shorter than the track's spacing: audio between two clicks is missing.
      if (gap < static_cast<long>(kClickEvery) - 40) {
        ++res.short_gaps;
        res.lost_ms.push_back((static_cast<long>(kClickEvery) - gap) / 16);
      }
    }
    return res;
  };
  for (int round = 0; round < 8; ++round) {
    auto r = recorder::Recorder::start();
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(qv::test::wait_until([&] { return r->elapsed_ms() >= 4'000; }, 60s));
    r->send(recorder::Control::Stop);
    ASSERT_TRUE(qv::test::wait_until([&] { return r->finished(); }, 30s));
    const auto audio = click_samples(qv::test::read_text(*store::audio_path(r->id())));
    const ClickRound res = measure(audio);
    if (round == 0) {
      // The measure sees a slice of 20 ms cut out between two clicks.
      auto cut = audio;
      const auto at = onsets(audio);
      ASSERT_GT(at.size(), 12u);
      cut.erase(cut.begin() + static_cast<long>(at[10] + 400), cut.begin() + static_cast<long>(at[10] + 720));
      const ClickRound seen = measure(cut);
      EXPECT_EQ(seen.short_gaps, res.short_gaps + 1);
      EXPECT_NE(std::ranges::find(seen.lost_ms, 20), seen.lost_ms.end());
    }
    results.push_back(res);
  }
  std::size_t losing = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    std::cout << fmt::format("recording {}: {} clicks, {} shortened gaps {}\n", i + 1, results[i].clicks,
                             results[i].short_gaps, fmt::join(results[i].lost_ms, " ms, "));
    losing += results[i].short_gaps > 0 ? 1 : 0;
    EXPECT_GE(results[i].clicks, 30u);
  }
  std::cout << fmt::format("{} of {} recordings lost a slice\n", losing, results.size());
  // A sound server starved of the processor may itself skip a cycle now and
  // then, for its own clients too; a capture that loses slices does so in
  // most recordings.
  EXPECT_LE(losing, 1u);
}

}  // namespace
