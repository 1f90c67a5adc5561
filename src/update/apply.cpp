// The apply step: the swap script is written out and started detached; it
// waits for this process to end before it touches the installation.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/files.h"
#include "update/detail/state.h"
#include "update/detail/updates_dir.h"
#include "update/install.h"
#include "update/testing.h"

// POSIX leaves this declaration to the program; script_environment copies the inherited variables
// from it.
extern char** environ;

namespace qv::update {
namespace fs = std::filesystem;
namespace {

// How the script waits for the old process to end: 300 polls with 0.2 seconds between them make
// about a minute before it gives up. `seconds` is text because it is pasted into the script as the
// argument of sleep.
struct SwapWait {
  std::optional<pid_t> pid;  // none: this process
  int waits = 300;
  std::string seconds = "0.2";
};

// Guards g_wait, which set_swap_wait and reset_swap_wait replace and swap_wait reads.
std::mutex g_wait_mutex;
SwapWait g_wait;

// Returns a copy, so the lock is not held while the script is written or its environment is built.
SwapWait swap_wait() {
  std::lock_guard lock(g_wait_mutex);
  return g_wait;
}

// The values reach the script through its environment only, never its text.
constexpr const char* kScript = R"SCRIPT(#!/bin/bash
set -euo pipefail
cd /tmp

pid="${QV_UPDATE_PID:-}"
dest="${QV_UPDATE_DEST:-}"
src="${QV_UPDATE_SRC:-}"
cleanup="${QV_UPDATE_CLEANUP:-}"
kind="${QV_UPDATE_KIND:-}"
exe="${QV_UPDATE_EXE:-}"
log="${QV_UPDATE_LOG:-}"

# Appends through perl's sysopen, since bash's ">>" follows a link someone left
# at the log's name and waits for ever on a FIFO there: only a regular file of
# one name is written, anything else is skipped and said so on standard error.
# An empty path still fails, and ends the script.
log_line() {
  if [ -z "$log" ]; then
    printf '%s\n' "$*" >> "$log"
  fi
  perl -MFcntl -e '
    my $why = "";
    if (!sysopen(my $f, $ARGV[0], O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600)) {
      $why = $!{ELOOP} ? "a symbolic link, not followed" : $!{ENXIO} ? "not a regular file" : "$!";
    } else {
      my @st = stat($f);
      if (!-f _) { $why = "not a regular file" }
      elsif ($st[3] != 1) { $why = "a file with other names (hard links)" }
      elsif (($st[2] & 07777) != 0600 && !chmod(0600, $f)) { $why = "$!" }
      elsif (!defined syswrite($f, "$ARGV[1]\n")) { $why = "$!" }
    }
    print STDERR "没有写入 $ARGV[0]：$why\n" if $why ne "";
  ' -- "$log" "$*" || printf '没有写入 %s：perl failed\n' "$log" >&2
}

log_line "----" "$(date)" "开始替换 ----"

if [ -z "$log" ] || [ -z "$pid" ] || [ -z "$dest" ] || [ -z "$src" ] || [ -z "$kind" ]; then
  echo "缺少替换所需的信息" >&2
  exit 1
fi

for ((i = 0; i < @WAITS@; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep @SECONDS@
done
if kill -0 "$pid" 2>/dev/null; then
  log_line "旧版本还在运行，没有替换"
  exit 1
fi
sleep 0.3

# The new version is copied beside the installation, on the same file system,
# and only then put in place by renames: a swap cut short at any moment leaves
# a whole version at the destination.
incoming="${dest}.incoming"
backup="${dest}.previous"

# Swaps two paths in one step (renameat2 with RENAME_EXCHANGE); fails where
# the system or the file system cannot.
exchange() {
  perl -e 'exit(syscall(@RENAMEAT2@, -100, $ARGV[0], -100, $ARGV[1], 2) == 0 ? 0 : 1)' -- "$1" "$2" 2>/dev/null
}

# A swap cut short between the two renames below left the old version aside only.
if [ ! -e "$dest" ] && [ -d "$backup" ]; then
  mv -- "$backup" "$dest"
fi

rm -rf -- "$incoming"
copied=1
if [ "$kind" = "app" ]; then
  ditto "$src" "$incoming" || copied=0
else
  { mkdir -p -- "$incoming" && cp -R -- "$src/." "$incoming/"; } || copied=0
fi
if [ "$copied" -ne 1 ]; then
  log_line "复制新版本失败，正在恢复旧版本"
  rm -rf -- "$incoming" || true
  exit 1
fi
sync -f -- "$incoming" 2>/dev/null || true

# From here on the new version is in place: a leftover is no reason to stop.
if exchange "$incoming" "$dest"; then
  rm -rf -- "$incoming" || true
else
  rm -rf -- "$backup"
  if ! mv -- "$dest" "$backup"; then
    log_line "移不开旧版本，没有替换"
    rm -rf -- "$incoming" || true
    exit 1
  fi
  if ! mv -- "$incoming" "$dest"; then
    log_line "复制新版本失败，正在恢复旧版本"
    if ! mv -- "$backup" "$dest"; then
      log_line "恢复旧版本也失败了"
    fi
    exit 1
  fi
  rm -rf -- "$backup" || true
fi

# The lock on the updates folder goes before the new version starts: its
# start clears what the swap left there.
exec 3<&-

# The new version starts with the user's environment, not the script's.
unset QV_UPDATE_PID QV_UPDATE_DEST QV_UPDATE_SRC QV_UPDATE_CLEANUP QV_UPDATE_KIND QV_UPDATE_EXE QV_UPDATE_LOG

if [ "$kind" = "app" ]; then
  xattr -cr "$dest" 2>/dev/null || true
  if ! open -n "$dest"; then
    log_line "文件已经换上，但没有自动打开"
  fi
else
  chmod +x -- "$dest/$exe" 2>/dev/null || true
  if command -v setsid >/dev/null 2>&1; then
    nohup setsid "$dest/$exe" </dev/null >/dev/null 2>&1 &
  else
    nohup "$dest/$exe" </dev/null >/dev/null 2>&1 &
  fi
fi

if [ -n "$cleanup" ]; then
  rm -rf -- "$cleanup"
fi
log_line "替换完成"
exit 0
)SCRIPT";

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would find a match at every step.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Installing, and a copy of the staged install; the failure when there is none.
Result<PreparedInstall> enter_installing() {
  detail::Locked s;
  const Phase p = s->snapshot.phase;
  // Failed is accepted beside Ready, so an install that is still prepared can be tried again. A
  // second call during Installing is refused.
  if (!s->prepared || (p != Phase::Ready && p != Phase::Failed)) return fail("更新还没准备好");
  ++s->generation;
  s->snapshot.phase = Phase::Installing;
  s->snapshot.message = "正在换上新版本，软件会重新打开。";
  s->snapshot.error.reset();
  // A copy, so that launch works on values of its own and not on the shared state.
  return *s->prepared;
}

Result<void> write_script(const fs::path& path) {
  const SwapWait wait = swap_wait();
  const std::string text = swap_script(wait.waits, wait.seconds);
  // The umask can take bits away from the mode given at creation; the fchmod below sets 0700
  // whatever it is.
  auto opened = files::create_fresh(path, 0700);
  if (!opened) return fail(fmt::format("写不了更新脚本：{}", opened.error().message()));
  UniqueFd fd = std::move(*opened);
  ::fchmod(fd.get(), 0700);
  if (auto written = files::write_all(fd.get(), text); !written)
    return fail(fmt::format("写不了更新脚本：{}", written.error().message()));
  // Closed by hand because a write error may surface only at close, and start_script must not run
  // an incomplete script.
  if (const int err = fd.close()) return fail(fmt::format("写不了更新脚本：{}", files::os_error_text(err)));
  return {};
}

// The inherited environment with the seven variables set.
std::vector<std::string> script_environment(const PreparedInstall& p, const fs::path& log) {
  const SwapWait wait = swap_wait();
  // Built in this process before the spawn, so getpid() names the program the script has to wait
  // for, not the script itself.
  const std::vector<std::pair<std::string, std::string>> vars = {
      {"QV_UPDATE_PID", std::to_string(wait.pid.value_or(::getpid()))},
      {"QV_UPDATE_DEST", p.destination.string()},
      {"QV_UPDATE_SRC", p.source.string()},
      {"QV_UPDATE_CLEANUP", p.cleanup.string()},
      {"QV_UPDATE_KIND", p.kind},
      {"QV_UPDATE_EXE", p.exe},
      {"QV_UPDATE_LOG", log.string()}};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry = *e;
    // The "=" must follow the name directly: an inherited QV_UPDATE_PID=1 is dropped,
    // QV_UPDATE_PIDX=1 is kept. Dropping the old entries leaves one value for each of the script's
    // names.
    const bool ours = std::any_of(vars.begin(), vars.end(), [&](const auto& v) {
      return entry.size() > v.first.size() && entry.starts_with(v.first) && entry[v.first.size()] == '=';
    });
    if (!ours) env.emplace_back(entry);
  }
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// The script's descriptors: standard output and error to the log, and the
// updates folder's lock as descriptor 3.
struct ScriptFds {
  // Borrowed numbers: the caller owns the descriptors and keeps them open until posix_spawn has
  // returned.
  int out, err, lock;
};

Result<void> start_script(const fs::path& script, const PreparedInstall& p, const fs::path& log,
                          const ScriptFds& fds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in the child in this order. `err` may itself be 3, so it is copied to 2 before
  // the lock takes over descriptor 3. The copies made by dup2 stay open in bash, while originals
  // marked close-on-exec vanish.
  posix_spawn_file_actions_adddup2(&actions, fds.out, 1);
  posix_spawn_file_actions_adddup2(&actions, fds.err, 2);
  posix_spawn_file_actions_adddup2(&actions, fds.lock, 3);
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  posix_spawn_file_actions_addchdir_np(&actions, ec ? "/tmp" : tmp.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the script outlives the program and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  // envp points into these strings, so `env` must be complete before the pointers are taken and
  // must stay unchanged until the spawn. The null pointer marks the end of the list.
  std::vector<std::string> env = script_environment(p, log);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bash = "/bin/bash", path = script.string();
  char* argv[] = {bash.data(), path.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number instead of setting errno, hence `rc` in the message. Zero
  // means only that the child was started; it is not waited for, and how the swap went shows in
  // the log.
  const int rc = posix_spawn(&child, bash.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("启动替换失败：{}", files::os_error_text(rc)));
  return {};
}

// Opens the log, takes the folder's lock, writes the script and starts it, in that order. The
// descriptors here close on return, but the script holds copies. A flock belongs to the open file
// description, so a lock taken here lasts until the script closes its descriptor 3, just before it
// starts the new version.
Result<void> launch(const PreparedInstall& prepared) {
  const fs::path dir = QV_TRY(detail::updates_dir());
  // Beside the updates folder, not inside it, so clearing the folder does not take the log along.
  const fs::path log = dir.parent_path() / "update.log";
  log_line("开始替换安装");
  auto out = files::open_append(log, 0600);
  if (!out) return fail(fmt::format("写不了更新日志：{}", out.error().message()));
  // A second descriptor for the same log, numbered 3 or higher: were it 1, the child's first dup2
  // would overwrite it before it could be copied to 2.
  UniqueFd err(::fcntl(out->get(), F_DUPFD_CLOEXEC, 3));
  if (!err) return fail(fmt::format("写不了更新日志：{}", files::os_error_text(errno)));
  // Above 3, so that the script's descriptor 3 is always a copy, open in it.
  const UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // When the folder did not open, fcntl is skipped and errno still holds the reason for the
  // message below.
  UniqueFd lock(folder ? ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 10) : -1);
  if (!lock) return fail(fmt::format("打不开更新目录：{}", files::os_error_text(errno)));
  // Not waited for: at worst a script of an earlier swap still runs, and that
  // one's lock keeps a start from clearing the folder all the same.
  ::flock(lock.get(), LOCK_EX | LOCK_NB);
  const fs::path script = dir / "apply.sh";
  auto started = write_script(script);
  if (started) started = start_script(script, prepared, log, {out->get(), err.get(), lock.get()});
  return started;
}

}  // namespace

// Fills the placeholders in a copy of the script: 300 and "0.2" give a loop up to `i < 300` with
// `sleep 0.2`. `wait_seconds` becomes shell text, so it must be a plain duration that sleep
// understands.
std::string swap_script(int waits, std::string_view wait_seconds) {
  std::string text = replace_all(kScript, "@WAITS@", std::to_string(waits));
  // Perl's syscall needs the number, which comes from the system headers of the build. Where the
  // exchange works, the old version ends up under ".incoming" and is deleted there; otherwise it
  // is first moved aside to ".previous", from which a failed second rename is undone.
  text = replace_all(std::move(text), "@RENAMEAT2@", std::to_string(SYS_renameat2));
  return replace_all(std::move(text), "@SECONDS@", wait_seconds);
}

// True means that the script is running, not that the swap is done. The program has to end within
// the script's wait, about a minute by default; otherwise the script logs that the old version
// still runs and stops with the installation untouched.
Result<bool> apply() {
  const PreparedInstall prepared = QV_TRY(enter_installing());
  QV_TRY(launch(prepared));
  return true;
}

namespace detail {
// Back to waiting for this process, with 300 polls of 0.2 seconds.
void reset_swap_wait() {
  std::lock_guard lock(g_wait_mutex);
  g_wait = SwapWait{};
}
}  // namespace detail

namespace testing {
// Makes the script wait for `pid` instead of this process. It has to be set before apply, since
// the values are read while the script and its environment are prepared; a script already started
// keeps its own.
void set_swap_wait(pid_t pid, int waits, std::string wait_seconds) {
  std::lock_guard lock(g_wait_mutex);
  g_wait = SwapWait{pid, waits, std::move(wait_seconds)};
}
}  // namespace testing

}  // namespace qv::update
