/*
 * Turns a downloaded package into a prepared install. stage_package runs unpack, which checks the
 * format, empties the staging folder, extracts, looks for the program and its marker, and hands
 * the folder to prepare_swap; the first failing step ends it. The package is removed either way,
 * and a failure also removes the staging folder, so that a failed attempt is not left for later.
 */
#include "update/detail/staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/files.h"
#include "update/detail/updates_dir.h"

namespace qv::update::detail {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoProgram = "安装包里没有找到程序";

enum class Format { Zip, TarGz };

// The format the name promises, when the first bytes agree.
Result<Format> package_format(const fs::path& package, std::string_view file_name) {
  const UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("打不开下载的文件");
  unsigned char head[4];
  std::size_t got = 0;
  // read may return fewer bytes than asked or be interrupted by a signal, so it repeats until four
  // are in; end of file or another error leaves got short.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof head) return fail("下载的文件不完整");
  if (file_name.size() >= 4 && file_name.ends_with(".zip") && head[0] == 0x50 && head[1] == 0x4B)
    return Format::Zip;
  if (file_name.size() >= 4 && file_name.ends_with(".tar.gz") && head[0] == 0x1F && head[1] == 0x8B)
    return Format::TarGz;
  return fail("下载到的不是安装包");
}

bool is_program(const fs::path& file) {
  std::error_code ec;
  // On an error file_size returns the largest value, which is above zero, so ec has to be tested
  // after it.
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

Result<fs::path> fresh_staging() {
  const fs::path staging = QV_TRY(updates_dir()) / "staging";
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link counts as present and is removed
  // too.
  if (fs::exists(fs::symlink_status(staging, ec))) {
    fs::remove_all(staging, ec);
    if (ec) return fail(fmt::format("清理不了旧的下载：{}", files::os_error_text(ec.value())));
  }
  if (auto made = files::make_private_dir(staging); !made)
    return fail(fmt::format("创建不了更新目录：{}", made.error().message()));
  return staging;
}

Result<PreparedInstall> unpack(const fs::path& package, std::string_view file_name,
                               const StageLimits& limits) {
  const Format format = QV_TRY(package_format(package, file_name));
  const fs::path staging = QV_TRY(fresh_staging());
  QV_TRY(format == Format::Zip ? extract_zip(package, staging, limits)
                               : extract_tar_gz(package, staging, limits));
  // Depth 4 finds the program in staging itself or up to four folders down, as in
  // a/b/c/d/quorvane.
  const auto folder = find_dir(staging, 4, {"quorvane"});
  if (!folder || !is_program(*folder / "quorvane")) return fail(kNoProgram);
  // Swapped in without its marker, the new version could never replace itself again.
  std::error_code ec;
  if (!fs::is_regular_file(*folder / kInstallMarker, ec))
    return fail("安装包里缺少安装标记 .quorvane-install，换上后就不能再自动更新，已拒绝安装");
  return prepare_swap(staging, Payload{Payload::Kind::Folder, *folder, "quorvane"});
}

}  // namespace

Result<PreparedInstall> stage_package(const fs::path& package, std::string_view file_name,
                                      const StageLimits& limits) {
  auto prepared = unpack(package, file_name, limits);
  std::error_code ec;
  fs::remove(package, ec);
  if (!prepared) {
    // This covers a package refused before extraction as well: a staging folder left from an
    // earlier run goes too.
    if (auto dir = updates_dir()) fs::remove_all(*dir / "staging", ec);
  }
  return prepared;
}

std::optional<fs::path> find_dir(const fs::path& folder, int depth, const std::vector<std::string>& names) {
  // A folder is tested before its subfolders, and siblings come in no fixed order, so of two
  // matching ones the first visited wins.
  for (const auto& name : names) {
    if (is_program(folder / name)) return folder;
  }
  if (depth == 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (auto found = find_dir(it->path(), depth - 1, names)) return found;
  }
  return std::nullopt;
}

}  // namespace qv::update::detail
