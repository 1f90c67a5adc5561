/*
 * Works out what the running program is installed as, whether that may be replaced, and how a
 * staged package pairs with it. install_target turns the executable's path into an "app" or "dir"
 * target or a refusal text. installability adds a write probe and caches the outcome, while
 * prepare_swap resolves the target afresh and fills the record for the swap. The override path and
 * the cached verdict have a mutex each; installability takes the override's while holding the
 * verdict's, so no code may nest them the other way round.
 */
#include "update/install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/fd.h"
#include "core/text.h"
#include "update/detail/state.h"
#include "update/testing.h"

namespace qv::update {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDevBuild = "你现在是用开发方式运行的，软件不能自己替换自己。可以下载安装包。";
constexpr const char* kUnsafe = "这个安装位置不能安全替换。请下载安装包后手动换上。";
constexpr const char* kNoWrite = "安装位置没有写入权限，不能自动替换。请下载安装包后手动换上。";

std::mutex g_verdict_mutex;  // held while the verdict is computed
std::optional<Verdict> g_verdict;
std::mutex g_override_mutex;
std::optional<fs::path> g_program_override;

// The path's components as text, without empty or "." ones (a trailing slash
// adds nothing).
std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string s = c.string();
    if (!s.empty() && s != ".") out.push_back(s);
  }
  return out;
}

// realpath fails when the path does not exist; the path is then kept as given, so it can still be
// compared. The buffer comes from malloc, hence free as the deleter.
fs::path resolved_or_given(const fs::path& p) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(p.c_str(), nullptr), &::free);
  return real ? fs::path(real.get()) : p;
}

std::optional<fs::path> program_path() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_program_override) return g_program_override;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// Built under a cargo-style target folder, or inside a CMake build tree.
bool is_development_build(const fs::path& program) {
  // The flag is set after the name test, so a build name counts only below "target", at any depth:
  // /w/target/x/release/quorvane is refused, while /w/release/target/quorvane passes this loop.
  bool after_target = false;
  for (const auto& part : parts(program)) {
    const std::string name = text::to_valid_utf8(part);
    if (after_target && (name == "debug" || name == "release" || name == "deps")) return true;
    if (name == "target") after_target = true;
  }
  std::error_code ec;
  for (fs::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return true;
    // The parent of the root is the root itself, so without this the loop would never end.
    if (dir == dir.root_path()) break;
  }
  return false;
}

// Compares whole components, so /opt/ab does not lie within /opt/a, and equal paths do lie within
// each other. The size test comes first because std::equal would otherwise read past the end of a.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  const auto a = parts(inner), b = parts(outer);
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

Result<InstallTarget> folder_target(const fs::path& program) {
  if (!program.has_parent_path() || program.parent_path() == program) return fail("找不到安装目录");
  const fs::path folder = program.parent_path();
  std::error_code ec;
  // Only a folder that is the program's own may be replaced as a whole.
  if (!is_safe_dest(folder) || is_forbidden_dir(folder) || !fs::is_regular_file(folder / kInstallMarker, ec))
    return fail(kUnsafe);
  return InstallTarget{"dir", folder};
}

}  // namespace

namespace detail {
void reset_install_overrides() { testing::set_program_path(std::nullopt); }
}  // namespace detail

Result<InstallTarget> install_target() {
  const auto reported = program_path();
  if (!reported) return fail("找不到正在运行的程序");
  const fs::path program = resolved_or_given(*reported);
  if (is_development_build(program)) return fail(kDevBuild);
  // The nearest ".app" on the way up decides. /srv/x/QuorVane.app/Contents/quorvane gives the
  // target /srv/x/QuorVane.app; a bundle of another name is refused at once and never falls
  // through to folder_target.
  for (fs::path p = program; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app") {
      if (p.filename() != "QuorVane.app" || !is_safe_dest(p) || is_forbidden_dir(p)) return fail(kUnsafe);
      return InstallTarget{"app", p};
    }
    if (p == p.root_path()) break;
  }
  return folder_target(program);
}

bool is_safe_dest(const fs::path& path) {
  // "/opt/quorvane" has the parts "/", "opt" and "quorvane" and passes; "/opt" has two and does
  // not.
  if (parts(path).size() < 3) return false;  // the root counts as one
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  // Compared by parts, so a trailing slash in the variable makes no difference.
  if (home && parts(path) == parts(home)) return false;
  const std::string last = path.filename().string();
  return !last.empty() && last != "." && last != ".." && text::is_valid_utf8(last);
}

// Matches these folders themselves, not what lies below them: /opt is forbidden, /opt/quorvane is
// not.
bool is_forbidden_dir(const fs::path& path) {
  static constexpr std::array kExact = {"/",          "/usr",          "/bin",          "/opt",
                                        "/sbin",      "/System",       "/usr/bin",      "/Library",
                                        "/usr/local", "/Applications", "/usr/local/bin"};
  static constexpr std::array kAnyCase = {"c:\\", "c:\\windows", "c:\\windows\\system32"};
  const std::string text = text::to_valid_utf8(path.native());
  for (const char* f : kExact)
    if (text == f) return true;
  for (const char* f : kAnyCase)
    if (strcasecmp(text.c_str(), f) == 0) return true;
  return false;
}

bool parent_writable(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  // A fresh name of our own: the folder may be shared, and a link planted at a
  // fixed name would have its target truncated.
  std::string probe = (folder / ".quorvane-write-test-XXXXXX").string();
  // mkostemp writes the name it chose back into probe, so the unlink below removes exactly the
  // file created here.
  UniqueFd fd(::mkostemp(probe.data(), O_CLOEXEC));
  if (!fd) return false;
  bool wrote = ::write(fd.get(), "ok", 2) == 2;
  // close stands first so that it runs even after a failed write; its own failure also counts, as
  // some file systems report a write error only then.
  wrote = fd.close() == 0 && wrote;
  ::unlink(probe.c_str());
  return wrote;
}

Verdict installability() {
  std::lock_guard lock(g_verdict_mutex);
  if (g_verdict) return *g_verdict;
  auto target = install_target();
  if (!target) {
    // Refusals are cached like approvals, so a later change of permissions goes unnoticed until
    // set_program_path resets the verdict.
    g_verdict = Verdict{target.error().message(), false};
  } else {
    // The script moves the installation aside within the folder around it.
    const fs::path around = target->path.has_parent_path() ? target->path.parent_path() : target->path;
    g_verdict = parent_writable(around) ? Verdict{"", true} : Verdict{kNoWrite, false};
  }
  return *g_verdict;
}

Result<PreparedInstall> prepare_swap(const fs::path& staging, const Payload& payload) {
  auto target = install_target();
  if (!target) return fail(target.error());
  PreparedInstall p;
  if (target->kind == "dir" && payload.kind == Payload::Kind::Folder) {
    p = {payload.path, target->path, staging, payload.exe, "dir"};
  } else if (target->kind == "app" && payload.kind == Payload::Kind::Bundle) {
    p = {payload.path, target->path, staging, "quorvane", "app"};
  } else {
    return fail("安装包和当前系统不一致");
  }
  // Links are resolved first, so an overlap hidden behind one is found. Both directions matter:
  // the staging folder is removed after a swap and would take an installation inside it along, and
  // staging inside the installation would move away with it. With /opt/q as destination, staging
  // in /opt/q/tmp is refused.
  const fs::path dest = resolved_or_given(p.destination), stage = resolved_or_given(staging);
  if (lies_within(dest, stage) || lies_within(stage, dest) || !lies_within(p.source, staging))
    return fail("更新目录和安装目录冲突");
  return p;
}

namespace testing {
void set_program_path(std::optional<fs::path> path) {
  {
    std::lock_guard lock(g_override_mutex);
    g_program_override = std::move(path);
  }
  // Taken only after the other lock is released, since installability acquires the two in the
  // opposite order and nesting them here could deadlock. Resetting after the path is set also
  // drops a verdict computed from the old path in between.
  std::lock_guard lock(g_verdict_mutex);
  g_verdict.reset();
}
}  // namespace testing

}  // namespace qv::update
