#include "core/module.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/detail/elf.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/text.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

std::string shown(const fs::path& p) { return text::to_valid_utf8(p.native()); }

// The program's own file: its folder is $ORIGIN, its run path says where
// modules lie, and its machine is the one a module must be built for.
struct Program {
  fs::path folder;
  std::vector<std::string> run_path;
  Elf64_Half machine = EM_NONE;
  unsigned char data = ELFDATANONE;
};

const Program& program() {
  static const Program p = [] {
    Program p;
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (ec) return p;
    p.folder = exe.parent_path();
    const UniqueFd fd(::open(exe.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return p;
    const auto file = elf::File::read(fd.get());
    if (!file) return p;
    p.run_path = file->run_path();
    p.machine = file->header().e_machine;
    p.data = file->header().e_ident[EI_DATA];
    return p;
  }();
  return p;
}

// A run-path entry with $ORIGIN replaced; nothing for an empty or relative
// entry, which the loader would take from the current folder.
std::optional<fs::path> expand(std::string entry, const fs::path& origin) {
  for (const std::string_view name : {"${ORIGIN}", "$ORIGIN"}) {
    for (auto at = entry.find(name); at != std::string::npos; at = entry.find(name, at))
      entry.replace(at, name.size(), origin.native());
  }
  if (entry.empty() || entry.front() != '/') return std::nullopt;
  return fs::path(entry).lexically_normal();
}

}  // namespace

fs::path find_module(std::string_view file) {
  const Program& p = program();
  std::optional<fs::path> first;
  for (const std::string& entry : p.run_path) {
    const auto folder = expand(entry, p.folder);
    if (!folder) continue;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*folder / file, ec))) return *folder / file;
    if (!first) first = *folder / file;
  }
  return first.value_or(fs::path(file));
}

Result<const void*> open_module(const fs::path& path, std::string_view label, const char* entry) {
  const auto damaged = [&](std::string_view why) {
    return fail(fmt::format("{}已损坏（{}）：{}", label, why, shown(path)));
  };
  // Not blocking: a FIFO at the module's name would hold the program for ever.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return fail(fmt::format("找不到{}：{}", label, shown(path)));
    return fail(fmt::format("读不了{}：{}：{}", label, shown(path), files::os_error_text(errno)));
  }
  const auto file = elf::File::read(fd.get());
  if (!file) return damaged(file.error() == elf::Problem::Truncated ? "文件不完整" : "不是 ELF 文件");
  const Program& p = program();
  const auto identity = file->section(kIdentitySection, 256);
  if (file->header().e_machine != p.machine || file->header().e_ident[EI_DATA] != p.data ||
      file->header().e_type != ET_DYN || identity != build_identity())
    return fail(fmt::format("{}来自另一个构建，不能使用：{}", label, shown(path)));

  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(fmt::format("无法加载{}：{}", label, why ? why : shown(path)));
  }
  using Entry = const void* (*)();
  auto hand_out = reinterpret_cast<Entry>(::dlsym(handle, entry));
  const void* table = hand_out ? hand_out() : nullptr;
  if (!table) return fail(fmt::format("无法加载{}：{} 没有入口 {}", label, shown(path), entry));
  return table;
}

}  // namespace qv
