// Unpacking zip and tar.gz packages through libarchive. Entries are written by
// hand, never by libarchive's extractor: every path is checked first, no link
// or special file is ever created, and every byte written counts against the
// limits.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/files.h"
#include "update/detail/module/native.h"
#include "update/detail/package_paths.h"
#include "update/detail/zip_directory.h"

namespace qv::update::detail::native {
namespace fs = std::filesystem;
namespace {

constexpr const char* kUnsafePath = "安装包里有不安全的路径";
constexpr const char* kTooLarge = "安装包解压后太大";
constexpr const char* kUnreadableEntry = "安装包里有读不出来的文件";

using Archive = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string unpack_failed(std::string_view reason) { return fmt::format("解压失败：{}", reason); }
std::string unpack_failed(int err) { return unpack_failed(files::os_error_text(err)); }

// Writes the entries of one archive into the staging folder.
class Writer {
 public:
  Writer(const fs::path& staging, const StageLimits& limits) : staging_(staging), limits_(limits) {}

  Result<void> folder(const fs::path& relative) {
    const fs::path target = staging_ / relative;
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(unpack_failed(ec.value()));
    return ensure_inside(staging_, target);
  }

  Result<void> file(archive* a, const fs::path& relative, std::uint64_t declared,
                    std::optional<std::uint32_t> mode) {
    if (declared > limits_.file_bytes ||
        declared > limits_.total_bytes - std::min(total_, limits_.total_bytes))
      return fail(kTooLarge);
    const fs::path target = staging_ / relative;
    if (target.has_parent_path()) {
      if (auto made = folder(relative.parent_path()); !made) return made;
    }
    // Non-blocking and by descriptor: a FIFO or a link put in staging meanwhile
    // neither holds the unpacking nor has its target's mode changed.
    UniqueFd fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return fail(unpack_failed(errno));
    auto copied = copy(a, fd.get());
    if (copied) ::fchmod(fd.get(), permissions(relative, mode));
    const int close_err = fd.close();
    if (!copied) return fail(copied.error());
    if (close_err) return fail(unpack_failed(close_err));
    total_ += *copied;
    return {};
  }

 private:
  // Copies the entry's data; an entry that understates its size stops at the
  // limit that is left, so it can never push the total past it.
  Result<std::uint64_t> copy(archive* a, int fd) {
    const std::uint64_t allowed = std::min(limits_.file_bytes, limits_.total_bytes - total_);
    std::uint64_t written = 0;
    char buf[65536];
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n < 0) return fail(unpack_failed(archive_error_string(a) ? archive_error_string(a) : ""));
      if (n == 0) return written;
      if (written + static_cast<std::uint64_t>(n) > allowed) return fail(kTooLarge);
      if (auto w = files::write_all(fd, std::string_view(buf, static_cast<std::size_t>(n))); !w)
        return fail(unpack_failed(w.error().message()));
      written += static_cast<std::uint64_t>(n);
    }
  }

  static mode_t permissions(const fs::path& relative, std::optional<std::uint32_t> mode) {
    mode_t perm = mode.value_or(0644) & 0777;
    if (perm == 0) perm = 0644;
    if (relative.filename() == "quorvane" && (perm & 0111) == 0) perm = 0755;
    return perm;
  }

  fs::path staging_;
  StageLimits limits_;
  std::uint64_t total_ = 0;
};

// A zip name as a relative path that stays below its start, or none.
std::optional<fs::path> enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= name.size();) {
    const auto slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..")
      parts.push_back(part);
    else if (parts.empty())
      return std::nullopt;
    else
      parts.pop_back();
  }
  fs::path out;
  for (auto part : parts) out /= fs::path(std::string(part));
  return out;
}

// A tar path whose every component is a plain name, or none.
std::optional<fs::path> plain_path(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  fs::path out;
  for (std::size_t start = 0; start <= name.size();) {
    const auto slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    out /= fs::path(std::string(part));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<Archive> open_archive(const fs::path& package, bool zip) {
  if (::access(package.c_str(), R_OK) != 0) return fail("打不开安装包");
  Archive a(archive_read_new(), &archive_read_free);
  if (zip) {
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_filename(a.get(), package.c_str(), 32768) != ARCHIVE_OK) return fail("安装包打不开");
  return a;
}

// libarchive converts names to the thread's locale and fails for anything
// beyond ASCII in the C locale (LC_ALL=C, or a LANG that is not installed):
// archives are read under C.UTF-8 whatever the process's locale.
class Utf8Names {
 public:
  Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (utf8_) old_ = ::uselocale(utf8_);
  }
  ~Utf8Names() {
    if (!utf8_) return;
    ::uselocale(old_);
    ::freelocale(utf8_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t utf8_;
  locale_t old_{};
};

// An entry's name as stored: UTF-8 where the archive says so, else its raw bytes.
const char* stored_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  return archive_entry_pathname(entry);
}

Result<void> zip_entry(archive* a, const ZipEntryInfo& info, Writer& out) {
  archive_entry* entry = nullptr;
  if (archive_read_next_header(a, &entry) < ARCHIVE_WARN) return fail(kUnreadableEntry);
  // The directory's order by offset is the order libarchive reads in; a
  // different name means the two do not describe the same entry. A name the
  // archive does not flag as UTF-8 is compared as its raw bytes.
  const char* utf8 = archive_entry_pathname_utf8(entry);
  const char* raw = archive_entry_pathname(entry);
  if (!(utf8 && info.name == utf8) && !(raw && info.name == raw)) return fail(kUnreadableEntry);
  const auto name = enclosed_name(info.name);
  if (!name) return fail(kUnsafePath);
  if (is_junk(info.name)) return {};
  const auto mode = zip_unix_mode(info);
  if (mode && (*mode & 0170000) == 0120000) return fail("安装包里不能有链接");
  if (info.name.ends_with('/') || info.name.ends_with('\\')) return out.folder(*name);
  return out.file(a, *name, info.uncompressed, mode);
}

Result<void> tar_entry(archive* a, archive_entry* entry, Writer& out) {
  const char* raw = stored_name(entry);
  if (!raw) return fail("安装包里有无法识别的路径");
  if (is_junk(raw)) return {};
  const auto path = plain_path(raw);
  if (!path || archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
    return fail(kUnsafePath);
  if (archive_entry_filetype(entry) == AE_IFDIR) return out.folder(*path);
  if (archive_entry_filetype(entry) != AE_IFREG) return fail("安装包里有不支持的文件");
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) return fail("安装包大小异常");
  return out.file(a, *path, static_cast<std::uint64_t>(archive_entry_size(entry)),
                  static_cast<std::uint32_t>(archive_entry_mode(entry)));
}

}  // namespace

Result<void> extract_zip(const fs::path& package, const fs::path& staging, const StageLimits& limits) {
  if (::access(package.c_str(), R_OK) != 0) return fail("打不开安装包");
  auto dir = read_zip_directory(package, limits.zip_entries);
  if (!dir) return fail("安装包打不开");
  if (dir->declared_entries > limits.zip_entries) return fail("安装包里的文件太多");
  std::stable_sort(dir->entries.begin(), dir->entries.end(),
                   [](const auto& x, const auto& y) { return x.offset < y.offset; });
  const Utf8Names names;
  const Archive a = QV_TRY(open_archive(package, true));
  Writer out(staging, limits);
  for (const auto& info : dir->entries) QV_TRY(zip_entry(a.get(), info, out));
  archive_entry* extra = nullptr;
  if (archive_read_next_header(a.get(), &extra) != ARCHIVE_EOF) return fail(kUnreadableEntry);
  return {};
}

Result<void> extract_tar_gz(const fs::path& package, const fs::path& staging, const StageLimits& limits) {
  const Utf8Names names;
  const Archive a = QV_TRY(open_archive(package, false));
  Writer out(staging, limits);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(kUnreadableEntry);
    QV_TRY(tar_entry(a.get(), entry, out));
  }
}

}  // namespace qv::update::detail::native
