// Recording through real ALSA: the default capture device is a file-plugin
// device fed with speech in real time through a FIFO.
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "meeting/alsa_device.h"
#include "meeting/store.h"
#include "meeting/time_text.h"
#include "support/cli_run.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"
#include "support/wait.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using namespace qv::meeting;

struct Wav {
  std::uint32_t data_length = 0;  // from the header
  std::vector<float> samples;     // what the file holds after the header
};

Wav read_wav(const fs::path& p) {
  const std::string bytes = qv::test::read_text(p);
  Wav w;
  if (bytes.size() < 44) return w;
  for (int i = 3; i >= 0; --i)
    w.data_length = (w.data_length << 8) | static_cast<unsigned char>(bytes[40 + i]);
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    w.samples.push_back(
        static_cast<float>(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                     (static_cast<unsigned char>(bytes[i + 1]) << 8))) /
        32768.0f);
  return w;
}

// The best correlation of `recorded` with `speech` over start delays up to 1 s.
double best_match(const std::vector<float>& recorded, const std::vector<float>& speech) {
  double best = 0;
  long best_lag = 0;
  for (long lag = -16'000; lag <= 16'000; lag += 8) {
    const double c = qv::test::correlation(recorded, speech, lag);
    if (c > best) best = c, best_lag = lag;
  }
  for (long lag = best_lag - 8; lag <= best_lag + 8; ++lag)
    best = std::max(best, qv::test::correlation(recorded, speech, lag));
  return best;
}

// `quorvane meeting-record <seconds>` in a process of its own, its standard
// output and error into `out` and `err`; -1 when it cannot start.
pid_t spawn_recorder(const std::string& seconds = "60", const std::string& out = "/dev/null",
                     const std::string& err = "") {
  std::string program = qv::test::build_path("src/quorvane");
  std::string sub = "meeting-record", secs = seconds;
  char* argv[] = {program.data(), sub.data(), secs.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

class RecordAudio : public ::testing::Test {
 protected:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  qv::test::TempHome home;
  qv::test::AlsaFifoDevice device{home.root()};
};

TEST_F(RecordAudio, RecordsFedSpeechAndPrintsTheSubcommandLines) {
  const auto speech =
      qv::test::make_speech(home.root(), "hello, this meeting is recorded through the microphone");
  ASSERT_FALSE(speech.raw48.empty()) << "espeak-ng or sox failed";
  device.feed(speech.raw48);

  const auto run = qv::test::run_entry_captured({"meeting-record", "+3"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto meetings = store::list();
  ASSERT_EQ(meetings.size(), 1u);
  const auto& m = meetings[0];
  const auto path = *store::audio_path(m.id);
  const std::regex lines(
      "\\[提示\\] 没有录电脑声音：这个系统暂不支持录制电脑声音\n"
      "录制 3 秒，保存为 " +
      m.id +
      "…\n"
      "((\\d\\d:\\d\\d 麦克风 \\d\\.\\d{3} 电脑 0\\.000\n){5,7})"
      "时长 00:0[234]，来源 麦克风，文件 " +
      path.string() + "\n");
  EXPECT_TRUE(std::regex_match(run.out, lines)) << run.out;

  EXPECT_EQ(m.status, store::Status::Done);
  EXPECT_EQ(m.sources, "麦克风");
  // About the three seconds asked for, with what arrived while the recording
  // opened and the device's tail at the stop, whatever a loaded machine adds.
  EXPECT_GE(m.duration_ms, 2'500u);
  EXPECT_LE(m.duration_ms, 5'000u);
  const Wav wav = read_wav(path);
  EXPECT_EQ(wav.data_length, wav.samples.size() * 2);
  EXPECT_EQ(wav.samples.size() * 1'000 / 16'000, m.duration_ms);
  EXPECT_GT(best_match(wav.samples, speech.mono16), 0.8);
}

TEST_F(RecordAudio, KilledAfterACheckpointLeavesAPlayableWavAndAnInterruptedRecord) {
  const auto speech = qv::test::make_speech(home.root(), "the process dies in the middle of this meeting");
  ASSERT_FALSE(speech.raw48.empty());
  device.feed(speech.raw48);

  const pid_t pid = spawn_recorder();
  ASSERT_GT(pid, 0);

  // The first checkpoint saves the record with a duration, 10 s in.
  std::optional<store::Meeting> saved;
  (void)qv::test::poll_until(
      [&] {
        auto list = store::list();
        if (!list.empty() && list[0].duration_ms > 0) saved = list[0];
        return saved.has_value();
      },
      std::chrono::seconds(40), [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  kill_and_reap(pid);
  ASSERT_TRUE(saved) << "no checkpoint was saved";

  const auto path = *store::audio_path(saved->id);
  const Wav wav = read_wav(path);
  // The header speaks for the audio up to the checkpoint; what came after it is
  // beyond the declared length and harmless.
  EXPECT_EQ(wav.data_length / 32, saved->duration_ms);
  EXPECT_GE(wav.samples.size() * 2, wav.data_length);
  EXPECT_GT(best_match(std::vector<float>(wav.samples.begin(), wav.samples.begin() + wav.data_length / 2),
                       speech.mono16),
            0.8);
  const std::string soxi = "soxi -D '" + path.string() + "' > /dev/null";
  EXPECT_EQ(std::system(soxi.c_str()), 0) << "sox cannot read the file";

  store::recover_interrupted();
  auto after = store::list();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].status, store::Status::Interrupted);
}

// A graphical start runs recovery while `meeting-record` records into the same
// folder: the live recording keeps its record and its header. Once the
// recorder is killed, the next start recovers it.
TEST_F(RecordAudio, ALiveRecordingOfAnotherProcessIsLeftAloneAndRecoveredOnceKilled) {
  const auto speech = qv::test::make_speech(home.root(), "another start must leave this meeting alone");
  ASSERT_FALSE(speech.raw48.empty());
  device.feed(speech.raw48);
  const pid_t pid = spawn_recorder();
  ASSERT_GT(pid, 0);

  // Audio on disk well before the first checkpoint, 10 s in.
  std::optional<store::Meeting> live;
  const bool recording = qv::test::wait_until([&] {
    auto list = store::list();
    if (list.empty()) return false;
    live = list[0];
    std::error_code ec;
    return fs::file_size(*store::audio_path(live->id), ec) > 44 + 16 * 1024 && !ec;
  });
  if (!recording) kill_and_reap(pid);
  ASSERT_TRUE(recording) << "the recorder wrote no audio";
  const fs::path record = *store::root() / live->id / "meeting.json";
  const std::string before = qv::test::read_text(record);
  store::recover_interrupted();
  store::clean_up(1, 1, UINT64_MAX);
  EXPECT_EQ(qv::test::read_text(record), before);
  EXPECT_EQ(read_wav(*store::audio_path(live->id)).data_length, 0u);

  kill_and_reap(pid);
  store::recover_interrupted();
  const auto recovered = store::find(live->id);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->status, store::Status::Interrupted);
  const Wav wav = read_wav(*store::audio_path(live->id));
  EXPECT_GT(wav.data_length, 16u * 1024);
  EXPECT_EQ(wav.data_length, wav.samples.size() * 2);
  EXPECT_EQ(recovered->duration_ms, wav.samples.size() * 1'000 / 16'000);
}

// Ctrl+C, a logout's SIGTERM or a closed terminal's SIGHUP end the recording
// as Stop does: the tail written, the header finished, the record done.
TEST_F(RecordAudio, SignalsEndTheRecordingAsStopDoes) {
  const auto speech = qv::test::make_speech(home.root(), "this meeting ends with a signal");
  ASSERT_FALSE(speech.raw48.empty());
  struct Row {
    const char* name;
    int signal;
    int status;
  };
  const Row rows[] = {{"SIGINT", SIGINT, 130}, {"SIGTERM", SIGTERM, 143}, {"SIGHUP", SIGHUP, 129}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& m : store::list()) store::remove(m.id);
    // A device of its own: the feeder ends when a recording closes its FIFO.
    const fs::path dir = home.root() / row.name;
    fs::create_directories(dir);
    qv::test::AlsaFifoDevice round_device(dir);
    round_device.feed(speech.raw48);
    const std::string out = (home.root() / "out.txt").string();
    const pid_t pid = spawn_recorder("20", out);
    ASSERT_GT(pid, 0);
    std::optional<store::Meeting> live;
    // Two seconds of audio on disk, well before the first checkpoint.
    const bool recording = qv::test::wait_until([&] {
      auto list = store::list();
      if (list.empty()) return false;
      live = list[0];
      std::error_code ec;
      return fs::file_size(*store::audio_path(live->id), ec) > 44 + 2 * 32'000 && !ec;
    });
    if (!recording) kill_and_reap(pid);
    ASSERT_TRUE(recording) << "the recorder wrote no audio";
    ::kill(pid, row.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), row.status);

    const auto saved = store::find(live->id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, store::Status::Done);
    const Wav wav = read_wav(*store::audio_path(live->id));
    EXPECT_GE(wav.samples.size(), 2u * 16'000);
    EXPECT_EQ(wav.data_length, wav.samples.size() * 2);
    EXPECT_EQ(saved->duration_ms, wav.samples.size() * 1'000 / 16'000);
    const std::regex summary("[\\s\\S]*时长 00:0\\d，来源 麦克风，文件 " +
                             store::audio_path(live->id)->string() + "\n");
    const std::string printed = qv::test::read_text(out);
    EXPECT_TRUE(std::regex_match(printed, summary)) << printed;
  }
}

// The config folder on a 256 KB file system: the recording stops at the first
// write that fails, its header counts what reached the disk, and the record
// says it was cut short.
TEST_F(RecordAudio, AFullDiskStopsTheRecordingAndFails) {
  fs::create_directories(home.config());
  ASSERT_EQ(::mount("tmpfs", home.config().c_str(), "tmpfs", 0, "size=256k"), 0)
      << "this test mounts a small tmpfs and needs root: " << std::strerror(errno);
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(
      new fs::path(home.config()), [](const fs::path* p) {
        ::umount2(p->c_str(), MNT_DETACH);
        delete p;
      });
  device.feed({});
  const fs::path dir = home.root() / "full";
  fs::create_directories(dir);
  const auto started = std::chrono::steady_clock::now();
  const auto run = qv::test::run_program(qv::test::build_path("src/quorvane"), {"meeting-record", "30"}, dir);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_LT(took, std::chrono::seconds(20)) << "the recording went on after the disk was full";
  EXPECT_NE(run.err.find("error: 磁盘已满，录音已停止"), std::string::npos) << run.err;

  const auto meetings = store::list();
  ASSERT_EQ(meetings.size(), 1u);
  EXPECT_EQ(meetings[0].status, store::Status::Interrupted);
  EXPECT_EQ(meetings[0].sources, "麦克风");
  const Wav wav = read_wav(*store::audio_path(meetings[0].id));
  EXPECT_GT(wav.samples.size(), 16'000u);
  EXPECT_EQ(wav.data_length, wav.samples.size() * 2);
  EXPECT_EQ(meetings[0].duration_ms, wav.samples.size() * 1'000 / 16'000);
  EXPECT_NE(run.out.find(fmt::format("时长 {}，来源 麦克风", elapsed_text(meetings[0].duration_ms))),
            std::string::npos)
      << run.out;
}

TEST_F(RecordAudio, NoCaptureDeviceFailsWithTheMicrophoneText) {
  qv::test::write_text(device.config(), "pcm.nothing { type null }\n");
  const auto run = qv::test::run_entry_captured({"meeting-record", "1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: 麦克风不可用：没有找到麦克风；没有录电脑声音：这个系统暂不支持录制电脑声音\n");
  EXPECT_TRUE(store::list().empty());
  EXPECT_TRUE(fs::is_empty(*store::root()));
}

}  // namespace
