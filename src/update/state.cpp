#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/files.h"
#include "settings/settings.h"
#include "update/detail/state.h"
#include "update/feed.h"
#include "update/install.h"
#include "update/testing.h"
#include "update/update.h"

namespace qv::update {
namespace detail {
namespace {

// The record and the threads that write it, in one object whose threads are
// joined before the record goes (members end in reverse order).
struct Module {
  std::mutex mutex;
  Record record;
  std::atomic<bool> cancel{false};
  std::mutex cancel_mutex;
  std::stop_source cancel_stop;
  Workers workers;
};
Module g_module;

}  // namespace

Locked::Locked() : lock_(g_module.mutex), record_(&g_module.record) {}

void show_ready(Snapshot& snapshot) {
  snapshot.phase = Phase::Ready;
  snapshot.message = "新版本已经下载好了，重启后就会换上。";
  snapshot.error.reset();
}

void show_failure(Snapshot& snapshot, const std::string& text) {
  snapshot.phase = Phase::Failed;
  snapshot.error = text;
  snapshot.signature_refused = false;
  snapshot.message = text;
}

std::atomic<bool>& cancel_flag() { return g_module.cancel; }

void request_cancel() {
  std::lock_guard lock(g_module.cancel_mutex);
  g_module.cancel = true;
  g_module.cancel_stop.request_stop();
}

void clear_cancel() {
  std::lock_guard lock(g_module.cancel_mutex);
  g_module.cancel = false;
  g_module.cancel_stop = std::stop_source();
}

std::stop_token cancel_token() {
  std::lock_guard lock(g_module.cancel_mutex);
  return g_module.cancel_stop.get_token();
}

Workers& workers() { return g_module.workers; }

}  // namespace detail

namespace {

CheckResult result_in(Phase phase, std::string message) {
  CheckResult r;
  r.snapshot.phase = phase;
  r.snapshot.message = std::move(message);
  return r;
}

void run_check(std::uint64_t generation, std::stop_token stop) {
  CheckResult r = perform_check(stop);
  if (stop.stop_requested()) return;  // the program is quitting
  detail::Locked s;
  if (s->generation != generation) return;
  const auto same = [](const auto& a, const auto& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  };
  const auto stored_sha = s->package ? std::optional(s->package->sha256) : std::nullopt;
  const auto new_sha = r.package ? std::optional(r.package->sha256) : std::nullopt;
  if (s->prepared && same(stored_sha, new_sha) && same(s->snapshot.latest, r.snapshot.latest) &&
      r.snapshot.phase == Phase::Available) {
    // The release on offer is the one already staged: keep it.
    detail::show_ready(s->snapshot);
    return;
  }
  s->prepared.reset();
  s->package = std::move(r.package);
  s->snapshot = std::move(r.snapshot);
}

}  // namespace

Snapshot snapshot() {
  const bool can_install = installability().installable;
  detail::Locked s;
  Snapshot copy = s->snapshot;
  copy.current = std::string(kVersion);
  copy.can_install = can_install;
  copy.ready = s->prepared.has_value();
  return copy;
}

void begin_check() {
  if (std::getenv("QV_UPDATE_DISABLE")) {
    detail::Locked s;
    s->snapshot.phase = Phase::Idle;
    s->snapshot.message = "已跳过更新检查。";
    s->snapshot.error.reset();
    return;
  }
  std::uint64_t generation = 0;
  {
    detail::Locked s;
    const Phase p = s->snapshot.phase;
    if (p == Phase::Checking || p == Phase::Downloading || p == Phase::Installing) return;
    generation = ++s->generation;
    s->snapshot.phase = Phase::Checking;
    s->snapshot.message = "正在检查更新…";
    s->snapshot.error.reset();
    s->snapshot.downloaded = 0;
  }
  try {
    detail::workers().start("quorvane-check",
                            [generation](std::stop_token stop) { run_check(generation, stop); });
  } catch (const std::system_error&) {
    // No thread behind Checking would leave it there for good.
    const CheckResult r = failed("检查更新时内部出错");
    detail::Locked s;
    if (s->generation == generation) s->snapshot = r.snapshot;
  }
}

void shutdown() { detail::workers().stop_and_join(); }

void set_error(const std::string& text) {
  log_line(text);
  detail::Locked s;
  detail::show_failure(s->snapshot, text);
}

namespace {
// Set while update-check runs its check on this thread: the failure reaches the
// terminal once, as the subcommand's error, and update.log all the same.
thread_local bool t_log_file_only = false;
}  // namespace

void log_line(std::string_view text) {
  if (!t_log_file_only) {
    const std::string line = fmt::format("[update] {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  const auto base = settings::config_dir();
  if (!base) return;
  const auto dir = *base / "quorvane";
  (void)files::make_private_dir(dir);  // a failure shows when the log is opened
  // What someone else left at the name (a FIFO, a link) is skipped, and said so.
  const auto path = dir / "update.log";
  if (auto opened = files::open_append(path, 0600); !opened) {
    const std::string skipped =
        fmt::format("[update] 没有写入 {}：{}\n", path.string(), opened.error().message());
    std::fwrite(skipped.data(), 1, skipped.size(), stderr);
    std::fflush(stderr);
  } else {
    (void)files::write_all(opened->get(), std::string(text) + "\n");  // best effort, like the folder above
  }
}

CheckResult up_to_date(std::string message) { return result_in(Phase::UpToDate, std::move(message)); }

CheckResult empty_snapshot(std::string message) { return result_in(Phase::Available, std::move(message)); }

CheckResult failed(std::string message) {
  log_line(message);
  CheckResult r = result_in(Phase::Failed, message);
  r.snapshot.error = std::move(message);
  return r;
}

Result<void> check_cli() {
  t_log_file_only = true;
  const CheckResult r = perform_check();
  t_log_file_only = false;
  if (r.snapshot.phase == Phase::Failed) return fail(r.snapshot.message);
  std::fwrite(r.snapshot.message.data(), 1, r.snapshot.message.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return {};
}

namespace testing {

void reset() {
  shutdown();
  {
    detail::Locked s;
    // The generation keeps counting, so a check thread of an earlier test can never match.
    const auto generation = s->generation + 1;
    *s = detail::Record{};
    s->generation = generation;
  }
  detail::clear_cancel();
  detail::reset_install_overrides();
  detail::reset_swap_wait();
}

std::uint64_t put(const Snapshot& snapshot, std::optional<PackageInfo> package,
                  std::optional<PreparedInstall> prepared) {
  detail::Locked s;
  s->snapshot = snapshot;
  s->package = std::move(package);
  s->prepared = std::move(prepared);
  return s->generation;
}

}  // namespace testing
}  // namespace qv::update
