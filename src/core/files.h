#pragma once
// File helpers. Files the program writes are private to the user: they are
// created with mode 0600 and tightened before the first byte is written. The
// user's folders may hold what someone else left at a file's name: writes go
// through `append` or `write_atomic`, which never follow a link there and never
// wait on a FIFO.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/fd.h"

namespace qv::files {

// Whole file as bytes; the error names the path and the OS reason.
Result<std::string> read(const std::filesystem::path& path);

// The largest configuration file read_config accepts.
inline constexpr std::size_t kConfigMaxBytes = 4 * 1024 * 1024;

// A configuration file's bytes, or nullopt when it does not exist. Anything
// but a regular file (a FIFO, a device, a folder) is refused without blocking,
// a folder with the OS error text of reading one,
// and so is a file larger than `max_bytes`, before it is read; a symbolic link
// is followed.
Result<std::optional<std::string>> read_config(const std::filesystem::path& path,
                                               std::size_t max_bytes = kConfigMaxBytes);

// Writes all of `bytes` to `fd`, retrying after interruptions; the error is
// the OS error text.
Result<void> write_all(int fd, std::string_view bytes);

// Replaces `path` through "<name>.tmp" beside it, created afresh (any entry at that name, a FIFO or a link,
// is removed, never opened or followed), written privately, flushed to the disk and renamed over the target.
// On a failed write or rename the temporary file is removed and the target is left as it was. A symbolic link
// at `path` is replaced, not followed.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Before a save replaces the file at `path`: when its bytes do not pass
// `readable` (or cannot be read at all), they are kept beside it as
// "<name>.unreadable-<local time>" (0600; "-2", "-3" added when that is taken),
// and the kept name is returned. A missing file, one that reads, and anything
// but a regular file give nullopt. The error says why no copy could be kept.
Result<std::optional<std::filesystem::path>> keep_unreadable(
    const std::filesystem::path& path, const std::function<bool(std::string_view)>& readable);

// The file `path` finally names once every symbolic link on the way is
// followed; `path` itself when it is no link. A missing target is fine (it is
// where a new file would go); a loop of links is an error.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

// Opens `path` for appending, creating it when missing; the file is given
// exactly `mode` before anything is written, whatever the umask. Only a regular file of one name is opened: a
// symbolic link at the name is not followed, a FIFO cannot make the open wait, and a folder, a device or a
// file with other names (a hard link to someone's file) is refused; the error says which.
Result<UniqueFd> open_append(const std::filesystem::path& path, mode_t mode);

// Appends all of `bytes` to `path`, opened as open_append opens it.
Result<void> append(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// A new file of mode `mode` (less the umask) at `path`, open for writing.
// Whatever stood at the name (a FIFO that would block the open, a link whose
// target would be overwritten) is removed first, never followed, and the new
// file is never anything but our own.
Result<UniqueFd> create_fresh(const std::filesystem::path& path, mode_t mode);

// Makes the folder `path` for the program's own files, and each missing folder
// above it, mode 0700 whatever the umask. A folder already there is narrowed as
// `narrow` does. The error is the OS error text.
Result<void> make_private_dir(const std::filesystem::path& path);

// Makes the one folder `path` (its parent must exist), mode 0700 whatever the
// umask: true when it was made here, false when something stood at the name
// already, or the errno of the failure.
std::expected<bool, int> create_private_dir(const std::filesystem::path& path);

// Takes every permission of group and others from the folder or regular file
// at `path` when it is the user's own. A link there is not followed, anything
// else is left as it is, and a missing entry is fine.
void narrow(const std::filesystem::path& path);

// The temporary path write_atomic uses for `path`.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

// The OS error text for errno `err` ("No such file or directory (os error 2)").
std::string os_error_text(int err);

}  // namespace qv::files
