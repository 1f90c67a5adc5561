#include "meeting/recorder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/files.h"
#include "core/folder_lock.h"
#include "core/log.h"
#include "core/thread.h"
#include "meeting/detail/wav_writer.h"
#include "meeting/time_text.h"

namespace qv::meeting::recorder {
namespace fs = std::filesystem;

struct Shared {
  Channel<Control> control;
  mutable std::mutex meeting_mutex;
  store::Meeting meeting;
  std::shared_ptr<audio::Capture> capture = std::make_shared<audio::Capture>();
  std::atomic<std::uint64_t> elapsed_ms{0};
  mutable std::mutex opening_mutex;
  Opening opening = Pending{};
  std::optional<WriteFailure> write_failure;  // under opening_mutex
  std::atomic<bool> finished{false};
};

namespace {

class Worker {
 public:
  Worker(std::shared_ptr<Shared> shared, FolderLock lock, detail::WavWriter wav, Options options)
      : shared_(std::move(shared)),
        lock_(std::move(lock)),
        wav_(std::move(wav)),
        options_(std::move(options)) {}

  void run() {
    if (open_inputs()) loop();
    *audio_done_ = true;
    lock_.reset();  // after the last save: recovery may look at the folder from now on
    shared_->finished = true;
  }

 private:
  enum class End { Stop, Cancel };

  bool open_inputs();
  void loop();
  void write(const std::vector<float>& samples);
  void save(store::Status status);
  void delete_meeting();
  void stop(bool paused, const std::vector<float>& samples);
  void stop_on_write_failure();
  void save_cut_short();

  std::shared_ptr<Shared> shared_;
  std::optional<FolderLock> lock_;
  std::optional<detail::WavWriter> wav_;
  Options options_;
  std::shared_ptr<std::atomic<bool>> audio_done_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Channel<audio::Opened>> audio_thread_ = std::make_shared<Channel<audio::Opened>>();
  std::uint64_t total_ = 0;
};

// What the audio thread works on, alive for as long as it runs.
struct AudioThread {
  std::function<void(std::shared_ptr<Channel<audio::Opened>>, std::shared_ptr<audio::Capture>,
                     std::shared_ptr<std::atomic<bool>>)>
      body;
  std::shared_ptr<Channel<audio::Opened>> opened;
  std::shared_ptr<audio::Capture> capture;
  std::shared_ptr<std::atomic<bool>> done;
};

// Starts the audio thread; `opened` carries its report and closes when the
// thread ends. Nobody waits for its end: it stops when `done` is set.
std::optional<audio::Opened> spawn_audio(const Options& options,
                                         const std::shared_ptr<Channel<audio::Opened>>& opened,
                                         const std::shared_ptr<audio::Capture>& capture,
                                         const std::shared_ptr<std::atomic<bool>>& done) {
  try {
    auto state = std::make_shared<AudioThread>(AudioThread{options.audio, opened, capture, done});
    SharedThread<AudioThread> thread("quorvane-audio", std::move(state), [](AudioThread& a, std::stop_token) {
      a.body(a.opened, a.capture, a.done);
      a.opened->close();
    });
    std::move(thread).abandon();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return opened->pop_wait();
}

// Both inputs' samples as take_mixed mixes them, for inputs known to be active.
std::vector<float> take_from(audio::Capture& capture, bool mic, bool system) {
  if (mic && system) {
    auto out = capture.mic.take(UINT64_MAX);
    const std::size_t n = out.size();
    const std::size_t queued = capture.system.queued();
    if (queued > n + audio::kRate) capture.system.take(queued - n);
    const auto other = capture.system.take(n);
    for (std::size_t i = 0; i < other.size(); ++i) out[i] += other[i];
    return out;
  }
  if (mic) return capture.mic.take(UINT64_MAX);
  if (system) return capture.system.take(UINT64_MAX);
  return {};
}

bool Worker::open_inputs() {
  auto opened = spawn_audio(options_, audio_thread_, shared_->capture, audio_done_);
  if (!opened) opened = audio::Opened{std::string("音频线程启动失败"), std::string("音频线程启动失败")};
  std::vector<std::string> warnings, sources;
  if (auto* e = std::get_if<std::string>(&opened->mic))
    warnings.push_back(fmt::format("麦克风不可用：{}", *e));
  else
    sources.emplace_back("麦克风");
  if (auto* e = std::get_if<std::string>(&opened->system))
    warnings.push_back(fmt::format("没有录电脑声音：{}", *e));
  else
    sources.emplace_back("电脑声音");
  if (!sources.empty()) {
    {
      std::lock_guard lock(shared_->meeting_mutex);
      shared_->meeting.sources = fmt::format("{}", fmt::join(sources, " + "));
    }
    std::lock_guard lock(shared_->opening_mutex);
    shared_->opening = Ready{std::move(warnings)};
    return true;
  }
  delete_meeting();
  std::lock_guard lock(shared_->opening_mutex);
  shared_->opening = Failed{fmt::format("{}", fmt::join(warnings, "；"))};
  return false;
}

void Worker::loop() {
  bool paused = false;
  auto last_checkpoint = options_.clock.now();
  for (;;) {
    std::this_thread::sleep_for(options_.period);
    bool stop_requested = false;
    for (;;) {
      auto c = shared_->control.try_pop();
      if (!c) {
        if (shared_->control.finished()) stop_requested = true;
        break;
      }
      if (*c == Control::Pause)
        paused = true;
      else if (*c == Control::Resume)
        paused = false;
      else if (*c == Control::Stop)
        stop_requested = true;
      else
        return delete_meeting();
    }
    const auto samples = take_mixed(*shared_->capture);
    if (stop_requested) return stop(paused, samples);
    if (!paused) write(samples);
    if (options_.clock.now() - last_checkpoint >= options_.checkpoint) {
      last_checkpoint = options_.clock.now();
      (void)wav_->flush();  // a failure shows in write_error below
      if (wav_->write_error() == 0) save(store::Status::Recording);
    }
    // The first write that fails ends the recording: nothing written after
    // it would reach the disk either.
    if (wav_->write_error() != 0) return stop_on_write_failure();
  }
}

void Worker::write(const std::vector<float>& samples) {
  for (float s : samples) wav_->write(pcm_value(s));
  total_ += samples.size();
  shared_->elapsed_ms = total_ * 1'000 / audio::kRate;
}

void Worker::save(store::Status status) {
  std::lock_guard lock(shared_->meeting_mutex);
  shared_->meeting.duration_ms = shared_->elapsed_ms;
  shared_->meeting.status = status;
  shared_->meeting.save();
}

void Worker::delete_meeting() {
  *audio_done_ = true;
  wav_.reset();
  std::string id;
  {
    std::lock_guard lock(shared_->meeting_mutex);
    id = shared_->meeting.id;
  }
  store::remove(id);
}

void Worker::stop(bool paused, const std::vector<float>& samples) {
  // The last moments before the stop are kept: this cycle's samples and what
  // the audio thread reads out of the device as it ends.
  auto& capture = *shared_->capture;
  const bool mic = capture.mic.active(), system = capture.system.active();
  *audio_done_ = true;
  if (!paused) {
    // A bound on the real device's last read, so real time.
    constexpr auto kDrainWait = std::chrono::seconds(1);
    (void)audio_thread_->receive(std::chrono::steady_clock::now() + kDrainWait);
    write(samples);
    write(take_from(capture, mic, system));
  }
  if (auto done = wav_->finalize(); !done) {
    log_line(fmt::format("[会议] 保存录音失败：{}", error_chain(done.error())));
  }
  wav_.reset();
  // A device still gone at the stop cut the recording short: it keeps what it
  // holds, marked as cut off.
  save(capture.mic.gone() ? store::Status::Interrupted : store::Status::Done);
}

void Worker::stop_on_write_failure() {
  *audio_done_ = true;
  const int err = wav_->write_error();
  (void)wav_->finalize();  // the header then counts what reached the disk
  total_ = wav_->data_bytes() / 2;
  shared_->elapsed_ms = total_ * 1'000 / audio::kRate;
  wav_.reset();
  {
    std::lock_guard lock(shared_->opening_mutex);
    shared_->write_failure =
        WriteFailure{err == ENOSPC || err == EDQUOT || err == EFBIG, files::os_error_text(err)};
  }
  save_cut_short();
}

void Worker::save_cut_short() {
  auto write_record = [&] {
    std::lock_guard lock(shared_->meeting_mutex);
    shared_->meeting.duration_ms = shared_->elapsed_ms;
    shared_->meeting.status = store::Status::Interrupted;
    return shared_->meeting.write();
  };
  auto written = write_record();
  if (written) return;
  // A disk too full for the record itself: the audio's last quarter second
  // makes room for it, and the header is made to count what stays.
  std::string id;
  {
    std::lock_guard lock(shared_->meeting_mutex);
    id = shared_->meeting.id;
  }
  constexpr std::uint64_t kRoom = 8 * 1024;
  const auto path = store::audio_path(id);
  std::error_code ec;
  const auto size = path ? fs::file_size(*path, ec) : 0;
  if (path && !ec && size >= detail::kWavHeaderBytes + kRoom) {
    fs::resize_file(*path, size - kRoom, ec);
    if (auto counted = detail::count_samples_on_disk(*path); counted && !ec) {
      total_ = *counted / 2;
      shared_->elapsed_ms = total_ * 1'000 / audio::kRate;
      written = write_record();
    }
  }
  if (!written) log_line(written.error().message());
}

struct Folder {
  std::string id;
  std::uint64_t started_at;
  FolderLock lock;
};

std::unexpected<std::string> folder_failure(const std::string& why) {
  return std::unexpected(fmt::format("创建保存目录失败：{}", why));
}

// Creates root/<id> for the first free second from `now` on, so a second start
// within the same second never writes into an earlier recording's folder, and
// locks it for the recording's life. Recovery in another process may take the
// lock of the still empty folder first and remove it: that second is tried
// again, and one whose lock someone else holds counts as taken.
std::expected<Folder, std::string> create_folder(const fs::path& root, std::uint64_t now) {
  if (auto made = files::make_private_dir(root); !made) return folder_failure(made.error().message());
  std::error_code ec;
  for (int tries = 0; tries < 60; ++tries) {
    std::string id = meeting_id(now);
    const fs::path dir = root / id;
    const auto made = files::create_private_dir(dir);
    if (!made) return folder_failure(files::os_error_text(made.error()));
    if (!*made) {
      ++now;
      continue;
    }
    auto lock = FolderLock::try_take(dir);
    if (!lock) {
      fs::remove(dir, ec);  // the empty folder made just now
      return folder_failure(error_chain(lock.error()));
    }
    if (!*lock) {
      ++now;
      continue;
    }
    if ((*lock)->still_at(dir)) return Folder{std::move(id), now, std::move(**lock)};
  }
  return folder_failure(files::os_error_text(EEXIST));
}

}  // namespace

std::int16_t pcm_value(float sample) {
  const float limited = std::tanh(sample);
  const float scaled = std::isnan(limited) ? 0.0f : std::clamp(limited * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);
}

std::vector<float> take_mixed(audio::Capture& capture) {
  return take_from(capture, capture.mic.active(), capture.system.active());
}

std::string meeting_id(std::uint64_t unix_seconds) {
  const LocalTime t = local_time(unix_seconds);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::expected<Recorder, std::string> Recorder::start(Options options) {
  const auto root = store::root();
  if (!root) return std::unexpected(std::string("找不到保存目录"));
  auto folder = create_folder(*root, unix_seconds(options.clock.wall_now()));
  if (!folder) return std::unexpected(folder.error());
  const std::string id = folder->id;
  const std::uint64_t now = folder->started_at;
  auto wav = detail::WavWriter::create(*store::audio_path(id));
  if (!wav) {
    std::error_code ec;
    fs::remove_all(*root / id, ec);  // only the empty folder made just now
    return std::unexpected(fmt::format("创建录音文件失败：{}", error_chain(wav.error())));
  }
  auto shared = std::make_shared<Shared>();
  shared->meeting.id = id;
  shared->meeting.title = default_title(now);
  shared->meeting.started_at = now;
  shared->meeting.save();
  // The recording finishes on its own after the last handle goes: the thread
  // holds its worker, and the worker all it writes to.
  try {
    auto worker =
        std::make_shared<Worker>(shared, std::move(folder->lock), std::move(*wav), std::move(options));
    SharedThread<Worker> thread("quorvane-meeting", std::move(worker),
                                [](Worker& w, std::stop_token) { w.run(); });
    std::move(thread).abandon();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return Recorder(std::move(shared));
}

Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    if (shared_) shared_->control.close();
    shared_ = std::move(other.shared_);
    paused = other.paused;
    stopping = other.stopping;
    cancelled = other.cancelled;
  }
  return *this;
}
Recorder::~Recorder() {
  if (shared_) shared_->control.close();
}

bool Recorder::send(Control c) const {
  if (shared_->finished) return false;
  shared_->control.send(c);
  return true;
}

std::string Recorder::id() const {
  std::lock_guard lock(shared_->meeting_mutex);
  return shared_->meeting.id;
}

void Recorder::add(store::Moment moment) const {
  std::lock_guard lock(shared_->meeting_mutex);
  auto& moments = shared_->meeting.moments;
  auto at = std::ranges::upper_bound(moments, moment.at_ms, {}, &store::Moment::at_ms);
  moments.insert(at, std::move(moment));
}

std::vector<store::Moment> Recorder::moments() const {
  std::lock_guard lock(shared_->meeting_mutex);
  return shared_->meeting.moments;
}

Opening Recorder::opening() const {
  std::lock_guard lock(shared_->opening_mutex);
  return shared_->opening;
}

std::optional<WriteFailure> Recorder::write_failure() const {
  std::lock_guard lock(shared_->opening_mutex);
  return shared_->write_failure;
}

std::string WriteFailure::headline() const {
  return disk_full ? "磁盘已满，录音已停止" : "写入录音失败，录音已停止";
}

store::Meeting Recorder::snapshot() const {
  std::lock_guard lock(shared_->meeting_mutex);
  store::Meeting copy = shared_->meeting;
  copy.duration_ms = shared_->elapsed_ms;
  return copy;
}

std::uint64_t Recorder::elapsed_ms() const { return shared_->elapsed_ms; }
bool Recorder::finished() const { return shared_->finished; }
const audio::Capture& Recorder::capture() const { return *shared_->capture; }

}  // namespace qv::meeting::recorder
