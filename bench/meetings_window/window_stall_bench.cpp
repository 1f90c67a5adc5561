// How long the meetings window holds the UI thread, polled every 2 ms as a
// user's input would be: while a meeting is deleted, and while the window
// reopens after the store changed. Offscreen, over a store of N meetings in
// a folder of its own (each with meeting.json and a small audio.wav).
// Counters: stall_ms, the longest wait between two polls, median of the
// iterations; stall_max_ms, the slowest iteration's.
//
//   bench_meetings_window --benchmark_filter=Stall

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "meeting/gui/host.h"
#include "meeting/gui/meetings_window.h"
#include "meeting/store.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::meeting;

// The window's host with nothing running: no recorder, no upload, no error.
struct IdleHost : ViewHost {
  std::uint64_t rev = 0;
  qv::settings::Settings kept;
  const recorder::Recorder* recorder() override { return nullptr; }
  std::optional<Toast> toast() override { return std::nullopt; }
  void start() override {}
  void stop() override {}
  void toggle_pause() override {}
  void cancel() override {}
  std::uint64_t revision() override { return rev; }
  void raise_revision() override { ++rev; }
  std::optional<std::string> last_error() override { return std::nullopt; }
  void clear_last_error() override {}
  std::optional<upload::Stage> upload_stage(const std::string&) override { return std::nullopt; }
  void save_to_tovix(const store::Meeting&) override {}
  qv::settings::Settings& settings() override { return kept; }
  void save_settings() override {}
  void close_popup() override {}
  std::optional<std::string> meeting_hotkey() override { return std::string("Ctrl+Alt+M"); }
  void open_settings() override {}
  void open_meetings(std::optional<std::string>) override {}
  void reveal(const std::string&) override {}
};

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

store::Meeting meeting_at(int i) {
  store::Meeting m;
  char id[32];
  std::snprintf(id, sizeof id, "2024%02d%02d-%06d", 1 + i % 12, 1 + i % 28, i);
  m.id = id;
  m.title = "例会 " + std::to_string(i);
  m.started_at = 1'700'000'000 - std::uint64_t(i) * 28'800;
  m.duration_ms = 300'000 + std::uint64_t(i % 40) * 97'000;
  m.status = store::Status::Done;
  m.sources = "麦克风";
  if (i % 10 < 8) m.note_id = "note-" + std::to_string(i);
  for (int k = 0; k < i % 4; ++k)
    m.moments.push_back({30'000 + std::uint64_t(k) * 45'000, k % 2 ? "" : "记下"});
  return m;
}

void save(const fs::path& root, const store::Meeting& m) {
  write_file(root / m.id / "meeting.json", store::serialize(m));
  write_file(root / m.id / "audio.wav", std::string(3'244, '\0'));
}

// A store of `n` meetings in a fresh configuration folder, named by the process.
fs::path make_store(int n) {
  const fs::path config =
      fs::temp_directory_path() / ("qv-stall-bench-" + std::to_string(::getpid())) / std::to_string(n);
  fs::remove_all(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path root = config / "quorvane" / "meetings";
  for (int i = 0; i < n; ++i) save(root, meeting_at(i));
  return root;
}

void report(benchmark::State& state, std::vector<qint64> stalls) {
  std::ranges::sort(stalls);
  state.counters["stall_ms"] = double(stalls[stalls.size() / 2]);
  state.counters["stall_max_ms"] = double(stalls.back());
}

bool run_until(const std::function<bool()>& done, int limit_ms = 30'000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The longest wait between two 2 ms polls of the UI thread while `act` runs,
// until `settled` holds and 300 ms of refreshes have passed after it.
qint64 longest_stall(const std::function<void()>& act, const std::function<bool()>& settled) {
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer poll;
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    longest = std::max(longest, clock.elapsed() - last);
    last = clock.elapsed();
  });
  poll.start();
  clock.start();
  act();
  run_until(settled);
  const qint64 settled_at = clock.elapsed();
  run_until([&] { return clock.elapsed() - settled_at > 300; });
  return std::max(longest, clock.elapsed() - last);
}

std::unique_ptr<window::MeetingsWindow> open(IdleHost& host) {
  auto w = std::make_unique<window::MeetingsWindow>(host, std::nullopt);
  w->show();
  w->sync();
  return w;
}

void BM_StallDelete(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path root = make_store(n);
  IdleHost host;
  auto w = open(host);
  run_until([&] { return w->meetings().size() == std::size_t(n); });
  std::vector<qint64> stalls;
  for (auto _ : state) {
    const auto it = std::ranges::find(w->meetings(), *w->selected(), &store::Meeting::id);
    const store::Meeting kept = *it;
    const std::uint64_t rev = host.rev;
    stalls.push_back(longest_stall(
        [&] {
          w->findChild<QToolButton*>(QStringLiteral("delete"))->click();
          w->findChild<QPushButton*>(QStringLiteral("delete"))->click();
        },
        [&] { return host.rev > rev && w->meetings().size() == std::size_t(n - 1); }));
    state.PauseTiming();
    save(root, kept);  // the next delete finds N meetings again
    host.raise_revision();
    run_until([&] { return w->meetings().size() == std::size_t(n); });
    w->select(kept.id);
    state.ResumeTiming();
  }
  report(state, std::move(stalls));
  w.reset();
  fs::remove_all(root.parent_path().parent_path());
}

void BM_StallReopen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path root = make_store(n);
  IdleHost host;
  std::vector<qint64> stalls;
  int added = 0;
  auto w = open(host);
  run_until([&] { return w->meetings().size() == std::size_t(n); });
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    save(root, meeting_at(n + added++));  // a change while the window is closed
    host.raise_revision();
    const std::size_t now = std::size_t(n + added);
    state.ResumeTiming();
    stalls.push_back(longest_stall([&] { w = open(host); }, [&] { return w->meetings().size() == now; }));
  }
  report(state, std::move(stalls));
  w.reset();
  fs::remove_all(root.parent_path().parent_path());
}

BENCHMARK(BM_StallDelete)->Arg(500)->Arg(3000)->Arg(5000)->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StallReopen)->Arg(500)->Arg(3000)->Arg(5000)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
