/*
 * Decides whether a path really lies inside a folder and whether an archive path is macOS clutter.
 * The inside check resolves links in both paths with realpath, so both must exist, and then
 * compares them component by component.
 */
#include "update/detail/package_paths.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/files.h"

namespace qv::update::detail {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> real_path(const fs::path& p, int& err) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(p.c_str(), nullptr), &::free);
  if (!resolved) {
    err = errno;
    return std::nullopt;
  }
  return fs::path(resolved.get());
}

}  // namespace

Result<void> ensure_inside(const fs::path& root, const fs::path& target) {
  int err = 0;
  const auto real_root = real_path(root, err);
  // The target is resolved only when the root was, so err still holds the root's error.
  const auto real_target = real_root ? real_path(target, err) : std::nullopt;
  if (!real_root || !real_target) return fail(fmt::format("打不开更新目录：{}", files::os_error_text(err)));
  auto t = real_target->begin();
  // Comparing components, not text, refuses /a/bc for the root /a/b; a target equal to the root
  // passes.
  for (auto r = real_root->begin(); r != real_root->end(); ++r, ++t) {
    if (t == real_target->end() || *t != *r) return fail("安装包里有不安全的路径");
  }
  return {};
}

bool is_junk(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (part == "__MACOSX" || part == ".DS_Store") return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace qv::update::detail
