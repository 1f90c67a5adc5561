// The meeting controller driven tick by tick: a recorder over a test-fed input,
// uploads whose stages the test sends, and a clock the test moves.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "meeting/controller.h"
#include "meeting/recorder_fixture.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using namespace qv::meeting;
using namespace std::chrono_literals;

// Drives Meetings one tick at a time and checks what reaches its host: tray labels, bar and window
// openings, toasts, and the meetings left in the store. FakeHost counts calls and runs background
// work inline, so its effects are there when a tick returns. The fixture's Services replace the
// recorder's input, the upload thread and the clock: a test feeds samples, sends stages into a
// kept channel and moves now, and the next tick acts on them. The recorder still ends in its own
// time, so tests wait for finished() before the tick that should see the end.
struct FakeHost : ControllerHost {
  std::string saved_token = "tok";
  std::vector<std::optional<std::string>> tray;  // every label pushed
  bool recording_flag = false;
  int bar_opens = 0, bar_closes = 0, window_opens = 0, background_runs = 0;
  std::string token() override { return saved_token; }
  std::uint32_t keep_audio_days() override { return 30; }
  std::uint32_t keep_records_days() override { return 180; }
  void set_tray(bool recording, std::optional<std::string> label) override {
    recording_flag = recording;
    tray.push_back(std::move(label));
  }
  void open_bar() override { ++bar_opens; }
  void close_bar() override { ++bar_closes; }
  void open_window(std::optional<std::string>) override { ++window_opens; }
  void run_in_background(std::function<void()> work, std::function<void()> then) override {
    ++background_runs;
    work();
    then();
  }
};

class Controller : public ::testing::Test {
 public:
  qv::test::TempHome home;
  qv::test::FakeInput input;
  FakeHost host;
  // Moves only where a test adds to it, so toast end times can be compared exactly, such as now +
  // 3s.
  qv::SteadyTime now = qv::SteadyTime() + 1000h;
  // One entry for each upload started: the meeting as it was handed over, and the channel through
  // which the test plays the upload's part.
  std::vector<std::pair<store::Meeting, upload::Stages>> spawned;
  // While set, starting fails before any recorder exists. An input error is different: the
  // recorder starts and ends with the error later.
  std::optional<std::string> start_error;
  // The host is used by reference and the lambdas read input, start_error, spawned and now through
  // this, so all of these are declared above and outlive meetings.
  Meetings meetings{host, Services{[this]() -> std::expected<recorder::Recorder, std::string> {
                                     if (start_error) return std::unexpected(*start_error);
                                     return recorder::Recorder::start(input.options());
                                   },
                                   [this](store::Meeting m, std::string token, upload::Stages s) {
                                     EXPECT_EQ(token, "tok");
                                     spawned.emplace_back(std::move(m), std::move(s));
                                     // An empty thread: nothing uploads, and stages come only from
                                     // the test.
                                     return qv::Thread();
                                   },
                                   qv::Clock{[this] { return now; }}}};

  void TearDown() override {
    // A test may end with its recorder still running. It is cancelled and waited for here, while
    // input and the temporary home still exist.
    if (meetings.recorder()) {
      meetings.cancel();
      finish();
    }
  }
  void finish() {
    // Needs a recorder, since the pointer is not checked. Waiting does not tick, so the ended
    // recorder stays in meetings until the caller ticks.
    const auto& r = *meetings.recorder();
    ASSERT_TRUE(qv::test::wait_until([&] { return r.finished(); }));
  }
  // Records one second and stops it; the tick that sees the end follows.
  std::string record_and_stop() {
    // UploadEndings records more than once in one test, so each recording begins with a reset
    // input.
    input.reset();
    meetings.toggle();
    const std::string id = meetings.recorder()->id();
    // 16'000 samples at 16 kHz are exactly 1'000 ms. The wait below lets the recorder take them
    // all before the stop.
    input.push(16'000, 0.2f);
    EXPECT_TRUE(qv::test::wait_until([&] { return meetings.recorder()->elapsed_ms() == 1'000; }));
    meetings.toggle();
    finish();
    meetings.tick();
    return id;
  }
  // Goes to the latest upload, so one must have been started. The stage has no effect until the
  // next tick.
  void send(upload::Stage stage) { spawned.back().second->send(std::move(stage)); }
  std::optional<std::string> detail() const {
    return meetings.toast() ? meetings.toast()->detail : std::nullopt;
  }
  static store::Meeting saved(const std::string& id) { return store::find(id).value_or(store::Meeting{}); }
};

TEST_F(Controller, HotkeyStartsStopsAndThenWaitsForTheRecorder) {
  meetings.toggle();
  ASSERT_TRUE(meetings.recorder());
  EXPECT_EQ(host.bar_opens, 1);
  EXPECT_EQ(host.tray.back(), "● 00:00");
  EXPECT_TRUE(host.recording_flag);
  // The second press raises stopping at once but leaves the recorder in place, so the third press
  // still finds one and must not start another.
  meetings.toggle();
  EXPECT_TRUE(meetings.recorder()->stopping);
  meetings.toggle();  // a third press before the end changes nothing
  EXPECT_TRUE(meetings.recorder());
  meetings.tick();
  EXPECT_EQ(host.tray.back(), "保存中…");
  meetings.toggle_pause();  // pausing while stopping does nothing
  EXPECT_FALSE(meetings.recorder()->paused);
}

TEST_F(Controller, PauseFlipsAtOnceAndTheLabelFollowsAtTheNextTick) {
  meetings.start();
  meetings.toggle_pause();
  EXPECT_TRUE(meetings.recorder()->paused);
  meetings.tick();
  EXPECT_EQ(host.tray.back(), "⏸ 00:00");
  const auto pushes = host.tray.size();
  meetings.tick();
  EXPECT_EQ(host.tray.size(), pushes);  // unchanged labels are not pushed again
}

TEST_F(Controller, FinishedRecordingIsStoredWithProgressToasts) {
  const std::string id = record_and_stop();
  EXPECT_FALSE(meetings.recorder());
  EXPECT_EQ(host.bar_closes, 1);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].first.id, id);
  EXPECT_EQ(meetings.toast()->title, "正在存入 Tovix");
  EXPECT_EQ(detail(), "压缩中");
  EXPECT_EQ(host.tray.back(), "存入中…");
  EXPECT_FALSE(host.recording_flag);

  meetings.save_to_tovix(saved(id));  // one upload per meeting
  EXPECT_EQ(spawned.size(), 1u);

  struct Step {
    const char* name;
    upload::Stage stage;
    std::optional<std::string> detail;
  };
  // 0.425 is 42.5 percent and shows as 43%, where rounding halves to even would give 42%. 0.994 is
  // 99.4 percent and stays at 99%.
  const Step steps[] = {{"start of the audio", upload::Uploading{0.0f}, "0%"},
                        {"halves round away from zero", upload::Uploading{0.425f}, "43%"},
                        {"almost done", upload::Uploading{0.994f}, "99%"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    send(step.stage);
    meetings.tick();
    EXPECT_EQ(detail(), step.detail);
    EXPECT_EQ(meetings.upload_stage(id), step.stage);
  }
  send(upload::Creating{});
  meetings.tick();
  EXPECT_EQ(meetings.toast(),
            (Toast{Toast::Kind::Stored, "已上传，Tovix 正在转写", std::nullopt, id, now + 3s}));
  send(upload::Done{"note-1"});
  meetings.tick();
  EXPECT_EQ(meetings.toast(), (Toast{Toast::Kind::Stored, "已存入 Tovix", saved(id).title, id, now + 4s}));
  EXPECT_EQ(saved(id).note_id, "note-1");
  EXPECT_FALSE(saved(id).upload_error);
  EXPECT_EQ(host.tray.back(), std::nullopt);
  EXPECT_FALSE(meetings.upload_stage(id));
  now += 4s;
  // The bar already closed once when the recording ended, so only a rise from this count shows
  // that the toast closed it.
  const int closes = host.bar_closes;
  meetings.tick();
  EXPECT_FALSE(meetings.toast());
  EXPECT_GT(host.bar_closes, closes);
}

TEST_F(Controller, CreatingAndDoneInOneTickGoStraightToStored) {
  const std::string id = record_and_stop();
  // Both stages wait in the channel before the tick, which must take them all: the toast for
  // Creating is never seen.
  send(upload::Creating{});
  send(upload::Done{"n"});
  meetings.tick();
  EXPECT_EQ(meetings.toast()->title, "已存入 Tovix");
}

TEST_F(Controller, UploadEndings) {
  struct Row {
    const char* name;
    std::function<void(Controller&)> end;
    std::string error;
  };
  // Each row ends the upload through the fixture passed to it. A channel closed without Done or
  // Failed counts as a failure and gets a message of its own.
  const Row rows[] = {
      {"failure message kept", [](Controller& c) { c.send(upload::Failed{"上传录音失败（500）"}); },
       "上传录音失败（500）"},
      {"thread gone without a result", [](Controller& c) { c.spawned.back().second->close(); }, "上传中断了"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = record_and_stop();
    row.end(*this);
    meetings.tick();
    EXPECT_EQ(saved(id).upload_error, row.error);
    EXPECT_FALSE(saved(id).note_id);
    EXPECT_EQ(meetings.toast(),
              (Toast{Toast::Kind::NotStored, "存入 Tovix 失败", "点这里查看", id, now + 8s}));
    // Past the toast's 8 s, so the next row starts without one.
    now += 9s;
    meetings.tick();
  }
}

TEST_F(Controller, ResultForADeletedMeetingLeavesNoTraceAndEndsItsToast) {
  const std::string id = record_and_stop();
  store::remove(id);
  // Taken after the removal, so any change would come from the late result. Writing the note id
  // for it would bring the deleted folder back.
  const auto revision = meetings.revision();
  const int closes = host.bar_closes;
  send(upload::Done{"n"});
  meetings.tick();
  EXPECT_FALSE(fs::exists(*store::root() / id));
  EXPECT_EQ(meetings.revision(), revision);
  EXPECT_FALSE(meetings.toast());  // nothing else would ever replace it
  EXPECT_EQ(host.bar_closes, closes + 1);
  EXPECT_FALSE(meetings.uploading(id));
}

TEST_F(Controller, WithoutATokenTheRecordingStaysOnThisComputer) {
  // Blanks alone count as no token: no upload is started, and the reason is kept with the meeting
  // as its upload error.
  host.saved_token = "   ";
  const std::string id = record_and_stop();
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(saved(id).upload_error, "填写 Tovix Token 后才能存入 Tovix");
  EXPECT_EQ(meetings.toast(),
            (Toast{Toast::Kind::NotStored, "录音已保存在本机", "填写 Tovix Token 后存入", id, now + 8s}));
  EXPECT_EQ(host.tray.back(), std::nullopt);
}

TEST_F(Controller, FailedStartsShowTheirReasonInTheMeetingsWindow) {
  start_error = "找不到保存目录";
  meetings.start();
  EXPECT_FALSE(meetings.recorder());
  EXPECT_EQ(meetings.last_error(), "找不到保存目录");
  EXPECT_EQ(host.window_opens, 1);
  EXPECT_EQ(host.bar_opens, 0);

  start_error.reset();
  // This time the start succeeds and the input fails afterwards, so the error shows up only at the
  // tick that sees the recorder's end. The message joins the reasons of both inputs.
  input.shared->mic_error = "没有找到麦克风";
  meetings.start();
  EXPECT_FALSE(meetings.last_error());  // a successful start clears it
  finish();
  meetings.tick();
  EXPECT_FALSE(meetings.recorder());
  EXPECT_EQ(meetings.last_error(),
            "麦克风不可用：没有找到麦克风；没有录电脑声音：这个系统暂不支持录制电脑声音");
  EXPECT_EQ(host.window_opens, 2);
  EXPECT_FALSE(meetings.toast());
  EXPECT_TRUE(spawned.empty());
}

// The config folder on a 64 KB file system fills during the recording: the
// recording ends on its own and the bar says why, pointing at the meeting.
TEST_F(Controller, AFullDiskEndsTheRecordingWithAToastSayingSo) {
  fs::create_directories(home.config());
  ASSERT_EQ(::mount("tmpfs", home.config().c_str(), "tmpfs", 0, "size=64k"), 0)
      << "this test mounts a small tmpfs and needs root: " << std::strerror(errno);
  // Unmounts on every way out of the test, a failed assertion included. MNT_DETACH works even
  // while the recorder still has files open there, and the path is deleted only after its last
  // use.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(
      new fs::path(home.config()), [](const fs::path* p) {
        ::umount2(p->c_str(), MNT_DETACH);
        delete p;
      });
  meetings.start();
  const std::string id = meetings.recorder()->id();
  input.push(48'000, 0.2f);  // 96 KB of samples
  finish();
  // Read before the tick, which lets go of the recorder.
  const auto failure = meetings.recorder()->write_failure();
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->disk_full);
  meetings.tick();
  EXPECT_FALSE(meetings.recorder());
  EXPECT_EQ(meetings.toast(),
            (Toast{Toast::Kind::NotStored, "磁盘已满，录音已停止", "点这里查看", id, now + 8s}));
  EXPECT_EQ(host.bar_opens, 2);  // the recording's bar, then the toast's
  EXPECT_TRUE(spawned.empty()) << "a full disk has no room to pack the audio for storing";
  EXPECT_EQ(saved(id).status, store::Status::Interrupted);
}

TEST_F(Controller, CancelShowsItsToastForTwoSeconds) {
  meetings.start();
  meetings.cancel();
  EXPECT_TRUE(meetings.recorder()->cancelled);
  finish();
  meetings.tick();
  EXPECT_EQ(meetings.toast(), (Toast{Toast::Kind::Cancelled, "已取消，这次录音没有保存", std::nullopt,
                                     std::nullopt, now + 2s}));
  EXPECT_TRUE(spawned.empty());
  now += 1s;
  meetings.tick();
  EXPECT_TRUE(meetings.toast());
  now += 1s;
  meetings.tick();
  EXPECT_FALSE(meetings.toast());
}

TEST_F(Controller, ToastsWaitWhileARecordingRuns) {
  meetings.start();
  meetings.show_toast(Toast::Kind::Stored, "t", std::nullopt, std::nullopt, 1s);
  EXPECT_EQ(host.bar_opens, 1);  // the bar stays in recording mode
  // Four seconds past its end the toast is still held, because ticks do not expire toasts during a
  // recording.
  now += 5s;
  meetings.tick();
  EXPECT_TRUE(meetings.toast());
}

TEST_F(Controller, CleanUpRunsAtMostEverySixHours) {
  meetings.tick();
  meetings.tick();
  EXPECT_EQ(host.background_runs, 1);
  EXPECT_EQ(meetings.revision(), 1u);
  // Exactly 6 h (21'600 s) is not yet enough for another clean-up; one second more is.
  now += 21'600s;
  meetings.tick();
  EXPECT_EQ(host.background_runs, 1);
  now += 1s;
  meetings.tick();
  EXPECT_EQ(host.background_runs, 2);
  meetings.forget_last_clean_up();
  meetings.clean_up();
  EXPECT_EQ(host.background_runs, 3);
}

// The watcher sleeps while nothing is under way and is woken when something starts.
TEST_F(Controller, TicksAreNeededOnlyWhileSomethingIsUnderWay) {
  int wakes = 0;
  meetings.set_wake([&] { ++wakes; });
  EXPECT_EQ(meetings.until_next_tick(),
            std::chrono::steady_clock::duration::zero());  // the first clean-up is due
  meetings.tick();
  EXPECT_EQ(meetings.until_next_tick(), std::chrono::steady_clock::duration(21'600s));
  now += 21'000s;
  EXPECT_EQ(meetings.until_next_tick(), std::chrono::steady_clock::duration(600s));

  meetings.start();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(meetings.until_next_tick(), std::chrono::steady_clock::duration::zero());
  meetings.cancel();
  finish();
  meetings.tick();  // the cancel toast keeps the ticks going until it expires
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(meetings.until_next_tick(), std::chrono::steady_clock::duration::zero());
  now += 2s;
  meetings.tick();
  EXPECT_FALSE(meetings.toast());
  // The clean-up ran at the first tick and the clock has moved 21'000 s and 2 s since: 21'600 -
  // 21'002 = 598.
  EXPECT_EQ(meetings.until_next_tick(), std::chrono::steady_clock::duration(598s));
}

}  // namespace
