// The recorder thread over an input the test feeds: controls, checkpoints, the
// WAV file and the record it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "meeting/detail/wav_writer.h"
#include "meeting/recorder.h"
#include "meeting/recorder_fixture.h"
#include "meeting/store.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using namespace qv::meeting;
using recorder::Control;
using recorder::Recorder;

// The RecorderRun tests drive a recorder thread from outside: samples and controls are only
// queued, and take effect when a cycle of the thread picks them up, hence the waits. elapsed_ms()
// shows that audio was taken and finished() that the files are complete; the stored record and the
// raw WAV header are then compared. Audio is 16 kHz mono in 16 bits, so one millisecond is 16
// samples or 32 bytes.
struct Wav {
  std::uint32_t riff = 0, data = 0;
  std::uintmax_t size = 0;
};

// Reads the RIFF and data lengths, little-endian at offsets 4 and 40, starting from the high byte:
// 00 7D 00 00 gives 32,000. at() throws on a file shorter than the 44-byte header, which fails the
// test.
Wav read_wav(const fs::path& p) {
  const std::string bytes = qv::test::read_text(p);
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
  };
  return {u32(4), u32(40), bytes.size()};
}

TEST(RecorderSamples, SoftLimitThenSixteenBits) {
  struct Row {
    const char* name;
    float in;
    std::int16_t out;
  };
  // The results match tanh(x) times 32,767: tanh(1) is about 0.7616, hence 24,955, and 100 levels
  // off at 32,767 instead of wrapping round. NaN needs its own answer, as converting it to an
  // integer is undefined.
  const Row rows[] = {{"full scale", 1.0f, 24'955}, {"negative full scale", -1.0f, -24'955},
                      {"silence", 0.0f, 0},         {"far over", 100.0f, 32'767},
                      {"not a number", NAN, 0},     {"small values keep their sign", -0.0001f, -3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(recorder::pcm_value(row.in), row.out);
  }
}

TEST(RecorderSamples, SystemAudioAheadIsTrimmedToLineUpWithTheMicrophone) {
  audio::Capture c;
  c.mic.set_active(true);
  c.system.set_active(true);
  c.mic.push(std::vector<float>(100, 0.25f));
  std::vector<float> system(20'100, 0.0f);
  // Only the newest 100 samples are loud, so trimming the wrong end would leave 0.25 instead of
  // 0.25 + 0.5 = 0.75.
  for (std::size_t i = 0; i < 100; ++i) system[20'000 + i] = 0.5f;
  c.system.push(system);
  auto mixed = recorder::take_mixed(c);
  ASSERT_EQ(mixed.size(), 100u);
  // 20,100 queued > 100 + 16,000: the oldest 20,000 go, the newest 100 are added.
  EXPECT_FLOAT_EQ(mixed.front(), 0.75f);
  EXPECT_FLOAT_EQ(mixed.back(), 0.75f);
  EXPECT_EQ(c.system.queued(), 0u);
}

// Both names are built from local time, so the zone is set to UTC first; 1,700,000,000 is then 14
// November 2023, 22:13:20.
TEST(RecorderIds, LocalStartTimeNamesTheMeeting) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(recorder::meeting_id(1'700'000'000), "20231114-221320");
  EXPECT_EQ(recorder::default_title(1'700'000'000), "会议 11月14日 22:13");
}

class RecorderRun : public ::testing::Test {
 protected:
  qv::test::TempHome home;
  qv::test::FakeInput input;

  Recorder start(std::chrono::milliseconds checkpoint = std::chrono::hours(1)) {
    auto r = Recorder::start(input.options(checkpoint));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return std::move(*r);
  }
  static void finish(const Recorder& r) {
    ASSERT_TRUE(qv::test::wait_until([&] { return r.finished(); }));
  }
};

TEST_F(RecorderRun, StopFinishesTheWavAndSavesTheRecordDone) {
  Recorder r = start();
  const std::string id = r.id();
  EXPECT_EQ(store::find(id)->status, store::Status::Recording);  // the first save, before any audio
  input.push(16'000, 1.0f);
  ASSERT_TRUE(qv::test::wait_until([&] { return r.elapsed_ms() == 1'000; }));
  // Added out of order but saved by time: the one at 100 first, then the two at 500 as b, c.
  r.add({500, "b"});
  r.add({500, "c"});
  r.add({100, "a"});
  ASSERT_TRUE(r.send(Control::Stop));
  finish(r);
  EXPECT_FALSE(r.send(Control::Stop));
  auto m = store::find(id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, store::Status::Done);
  EXPECT_EQ(m->duration_ms, 1'000u);
  EXPECT_EQ(m->sources, "麦克风");
  EXPECT_EQ(m->moments, (std::vector<store::Moment>{{100, "a"}, {500, "b"}, {500, "c"}}));
  const Wav wav = read_wav(*store::audio_path(id));
  EXPECT_EQ(wav.data, 32'000u);
  // The RIFF length leaves out its own first 8 bytes: 44 + 32,000 - 8 = 36 + 32,000.
  EXPECT_EQ(wav.riff, 36u + 32'000u);
  EXPECT_EQ(wav.size, 44u + 32'000u);
  // Missing system audio is only a warning as long as the microphone opened.
  EXPECT_EQ(std::get<recorder::Ready>(r.opening()).warnings,
            std::vector<std::string>{"没有录电脑声音：这个系统暂不支持录制电脑声音"});
}

TEST_F(RecorderRun, ControlsSentTogetherInOneWindow) {
  struct Row {
    const char* name;
    std::vector<Control> controls;
    bool kept;
  };
  const Row rows[] = {
      {"stop right after pause: nothing written, saved done", {Control::Pause, Control::Stop}, true},
      {"cancel wins over pause and stop: the folder goes",
       {Control::Pause, Control::Stop, Control::Cancel},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this, push() would find the previous row's capture still set and feed a recorder
    // that has finished.
    input.reset();
    Recorder r = start();
    const std::string id = r.id();
    // The controls go in ahead of the samples, so none of the 8,000 may reach the file. Cancel
    // comes last in its row and must still override the Stop before it.
    for (Control c : row.controls) r.send(c);
    input.push(8'000, 0.5f);
    finish(r);
    EXPECT_EQ(fs::exists(*store::root() / id), row.kept);
    if (row.kept) {
      EXPECT_EQ(store::find(id)->status, store::Status::Done);
      EXPECT_EQ(read_wav(*store::audio_path(id)).data, 0u);
      store::remove(id);
    }
  }
}

TEST_F(RecorderRun, PausedTimeIsNotRecordedButCheckpointsGoOn) {
  Recorder r = start(std::chrono::milliseconds(0));
  const std::string id = r.id();
  input.push(1'600, 0.5f);
  ASSERT_TRUE(qv::test::wait_until([&] { return r.elapsed_ms() == 100; }));
  // With a checkpoint every cycle, a record saved again twice means a whole cycle
  // has drained the controls sent before.
  auto whole_cycle = [&] {
    // Two rounds, because the first save may come from a cycle that had already read its controls
    // when the new one was sent.
    for (int i = 0; i < 2; ++i) {
      fs::remove(*store::root() / id / "meeting.json");
      ASSERT_TRUE(qv::test::wait_until([&] { return fs::exists(*store::root() / id / "meeting.json"); }));
    }
  };
  r.send(Control::Pause);
  whole_cycle();
  input.push(16'000, 0.5f);  // taken and thrown away while paused
  // The queue must be empty before Resume, or samples left from the pause would be recorded.
  ASSERT_TRUE(qv::test::wait_until([&] { return input.capture()->mic.queued() == 0; }));
  // A checkpoint during the pause has a complete WAV of what was written.
  ASSERT_TRUE(qv::test::wait_until([&] { return read_wav(*store::audio_path(id)).data == 3'200u; }));
  EXPECT_EQ(store::find(id)->duration_ms, 100u);
  r.send(Control::Resume);
  whole_cycle();
  input.push(3'200, 0.5f);
  // 100 ms from before the pause plus 3,200 / 16 = 200 ms after it; the 1,000 ms pushed during the
  // pause are left out.
  ASSERT_TRUE(qv::test::wait_until([&] { return r.elapsed_ms() == 300; }));
  r.send(Control::Stop);
  finish(r);
  EXPECT_EQ(store::find(id)->duration_ms, 300u);
  EXPECT_EQ(read_wav(*store::audio_path(id)).data, 9'600u);
}

TEST_F(RecorderRun, DroppingTheHandleActsAsStop) {
  std::string id;
  {
    Recorder r = start();
    id = r.id();
    input.push(160, 0.1f);
    ASSERT_TRUE(qv::test::wait_until([&] { return r.elapsed_ms() == 10; }));
  }
  ASSERT_TRUE(qv::test::wait_until([&] {
    auto m = store::find(id);
    return m && m->status == store::Status::Done;
  }));
}

TEST_F(RecorderRun, NoMicrophoneFailsTheOpeningAndRemovesTheFolder) {
  // Set before the start, since the audio thread reads it while opening. Recorder::start still
  // succeeds; the failure shows up in opening(), with the system audio text joined after the
  // microphone's.
  input.shared->mic_error = "没有找到麦克风";
  Recorder r = start();
  const std::string id = r.id();
  finish(r);
  EXPECT_EQ(std::get<recorder::Failed>(r.opening()).text,
            "麦克风不可用：没有找到麦克风；没有录电脑声音：这个系统暂不支持录制电脑声音");
  EXPECT_FALSE(fs::exists(*store::root() / id));
}

TEST_F(RecorderRun, SecondStartInTheSameSecondTakesTheNextFreeSecond) {
  auto options = input.options();
  // A frozen clock gives both starts the same second; the second one finds that id taken and moves
  // its id and start time on to 1,700,000,001.
  options.clock.wall = [] { return qv::WallTime(std::chrono::seconds(1'700'000'000)); };
  auto first = Recorder::start(options);
  auto second = Recorder::start(options);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id(), second->id());
  EXPECT_EQ(second->snapshot().started_at, 1'700'000'001u);
  for (auto* r : {&*first, &*second}) {
    r->send(Control::Cancel);
    finish(*r);
  }
}

// Another start of the program runs recovery and the clean-up while this one
// records: the recording is neither removed (nothing of it is on disk yet at
// first) nor marked interrupted, and its header is not rewritten under it.
TEST_F(RecorderRun, RecoveryAndCleanUpLeaveALiveRecordingAlone) {
  Recorder r = start();
  const std::string id = r.id();
  const fs::path wav = *store::audio_path(id);
  auto left_alone = [&] {
    store::recover_interrupted();
    store::clean_up(1, 1, UINT64_MAX);
    const auto m = store::find(id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, store::Status::Recording);
    // A recovery that took this for a dead recording would write the real length here and mark the
    // record Interrupted.
    EXPECT_EQ(read_wav(wav).data, 0u);
  };
  input.push(1'600, 0.5f);  // still in the write buffer
  ASSERT_TRUE(qv::test::wait_until([&] { return r.elapsed_ms() == 100; }));
  left_alone();
  input.push(16'000, 0.5f);  // on disk, after a header that says nothing yet
  ASSERT_TRUE(qv::test::wait_until([&] { return r.elapsed_ms() == 1'100; }));
  left_alone();
  r.send(Control::Stop);
  finish(r);
  EXPECT_EQ(store::find(id)->status, store::Status::Done);
  EXPECT_EQ(store::find(id)->duration_ms, 1'100u);
  // 1,600 + 16,000 samples at 2 bytes each are 35,200, so neither pass cost the recording any
  // audio.
  EXPECT_EQ(read_wav(wav).data, 35'200u);
}

TEST_F(RecorderRun, StartFailsWithoutAPlaceToSave) {
  // A file where the meetings folder should be.
  fs::create_directories(home.app_dir());
  // A plain file of that name keeps the folder from being created. The check below compares only
  // the start of the error, not the reason that follows it.
  qv::test::write_text(home.app_dir() / "meetings", "x");
  auto r = Recorder::start(input.options());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建保存目录失败：")) << r.error();
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto none = Recorder::start(input.options());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "找不到保存目录");
}

}  // namespace
