// Recording through a real sound server that goes away during the recording
// and comes back (or does not), as on a desktop whose sound service restarts.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "meeting/sound_server.h"
#include "meeting/store.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "support/wait.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv::meeting;

// CPU seconds the process has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(stat, line);
  // The fields after the command's name, which is in parentheses.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Whole samples whose magnitude passes `threshold`, in [from, to) seconds of the file.
std::size_t loud_samples(const std::string& wav, double from, double to, float threshold = 0.1f) {
  std::size_t n = 0;
  const auto first = static_cast<std::size_t>(44 + from * 32'000),
             last = static_cast<std::size_t>(44 + to * 32'000);
  for (std::size_t i = first; i + 1 < wav.size() && i < last; i += 2) {
    const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) |
                                             (static_cast<unsigned char>(wav[i + 1]) << 8));
    if (std::abs(v) > threshold * 32'768) ++n;
  }
  return n;
}

struct Recording {
  pid_t pid = -1;
  fs::path out, err;
  int status = -1;
};

Recording spawn_recording(const fs::path& dir, const std::string& seconds) {
  Recording r{-1, dir / "out.txt", dir / "err.txt"};
  std::string program = qv::test::build_path("src/quorvane");
  std::string sub = "meeting-record", secs = seconds;
  char* argv[] = {program.data(), sub.data(), secs.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (posix_spawn(&r.pid, program.c_str(), &fa, nullptr, argv, environ) != 0) r.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

// Waits for the end of the recording, at most `limit`; kills it after that.
void wait_for_end(Recording& r, std::chrono::seconds limit) {
  const bool ended = qv::test::wait_until(
      [&] {
        int status = 0;
        if (::waitpid(r.pid, &status, WNOHANG) != r.pid) return false;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      },
      limit);
  if (!ended) {
    ::kill(r.pid, SIGKILL);
    ::waitpid(r.pid, nullptr, 0);
  }
}

class SoundServerGone : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        std::system(fmt::format("sox -n -r 48000 -c 2 -b 16 '{}' synth 30 sine 1000 vol 0.5", tone_.string())
                        .c_str()),
        0)
        << "sox failed";
    ASSERT_TRUE(server_.start()) << "pulseaudio did not start: "
                                 << qv::test::read_text(home_.root() / "server.log");
    server_.play(tone_);
  }

  // Waits until the recording holds `seconds` of audio.
  bool audio_for(double seconds) {
    return qv::test::wait_until(
        [&] {
          auto list = store::list();
          std::error_code ec;
          return !list.empty() && fs::file_size(*store::audio_path(list[0].id), ec) > 44 + seconds * 32'000 &&
                 !ec;
        },
        30s);
  }

  // Stops the server for `gone`; gives the CPU the recorder used meanwhile, in cores.
  double server_away(pid_t recorder, std::chrono::milliseconds gone, bool restart = true) {
    server_.stop_playing();
    server_.stop();
    const double before = cpu_seconds(recorder);
    const auto since = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(gone);
    const double used = cpu_seconds(recorder) - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    if (restart) {
      EXPECT_TRUE(server_.start());
      server_.play(tone_);
    }
    return used / wall;
  }

  qv::test::TempHome home_;
  fs::path tone_ = home_.root() / "tone.wav";
  qv::test::SoundServer server_{home_.root()};
};

TEST_F(SoundServerGone, ThreeSecondsAwayCostOneMessageNoCpuAndTheRecordingGoesOn) {
  auto rec = spawn_recording(home_.root(), "12");
  ASSERT_GT(rec.pid, 0);
  ASSERT_TRUE(audio_for(2.0)) << qv::test::read_text(rec.err);
  const double cores = server_away(rec.pid, 3s);
  wait_for_end(rec, 60s);
  const std::string out = qv::test::read_text(rec.out), err = qv::test::read_text(rec.err);
  std::cout << fmt::format("while the server was gone: {:.1f} % of a core; {} lines on standard error\n",
                           cores * 100, count_of(err, "\n"));
  EXPECT_LT(cores, 0.05);
  EXPECT_EQ(rec.status, 0) << out << err;
  EXPECT_EQ(count_of(err, "[会议] 音频流出错"), 1u) << err.substr(0, 2000);
  EXPECT_LT(err.size(), 1000u);

  const auto saved = store::list();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].status, store::Status::Done);
  // The seconds lost are said, about the three the server was away.
  std::smatch lost;
  ASSERT_TRUE(std::regex_search(out, lost, std::regex("丢失 (\\d+) 秒"))) << out;
  EXPECT_GE(std::stoi(lost[1]), 2);
  EXPECT_LE(std::stoi(lost[1]), 6);
  // The recording went on after the server came back: the tone is in its last seconds.
  const std::string wav = qv::test::read_text(*store::audio_path(saved[0].id));
  const double seconds = static_cast<double>(wav.size() - 44) / 32'000;
  // The server starts its streams a second or two late on a busy machine.
  EXPECT_GE(seconds, 4.0) << out;
  EXPECT_GT(loud_samples(wav, seconds - 1.5, seconds), 8'000u);
}

TEST_F(SoundServerGone, StillGoneAtTheEndKeepsWhatWasRecordedAsCutShortAndFails) {
  auto rec = spawn_recording(home_.root(), "8");
  ASSERT_GT(rec.pid, 0);
  ASSERT_TRUE(audio_for(1.0)) << qv::test::read_text(rec.err);
  (void)server_away(rec.pid, 500ms, false);
  wait_for_end(rec, 60s);
  const std::string out = qv::test::read_text(rec.out), err = qv::test::read_text(rec.err);
  EXPECT_EQ(rec.status, 1) << out << err;
  EXPECT_EQ(count_of(err, "[会议] 音频流出错"), 1u) << err.substr(0, 2000);
  EXPECT_NE(err.find("丢失"), std::string::npos) << err;

  const auto saved = store::list();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].status, store::Status::Interrupted);
  const std::string wav = qv::test::read_text(*store::audio_path(saved[0].id));
  EXPECT_GE(wav.size(), 44u + 32'000);
  EXPECT_GT(saved[0].duration_ms, 1'000u);
  EXPECT_EQ(saved[0].duration_ms, (wav.size() - 44) / 2 * 1'000 / 16'000);
}

}  // namespace
