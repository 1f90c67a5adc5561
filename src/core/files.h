#pragma once
// File helpers. Files the program writes are private to the user: they are
// created with mode 0600 and tightened before the first byte is written.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::files {

// Whole file as bytes; the error names the path and the OS reason.
Result<std::string> read(const std::filesystem::path& path);

// Creates or truncates `path` with mode 0600 (an existing file is set to 0600
// before anything is written) and writes all of `bytes`.
Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);

// Replaces `path` through "<stem>.json.tmp" beside it (the extension replaced by
// "json.tmp"), written privately and renamed over the target. On a failed
// rename the temporary file is removed and the target is left as it was.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The temporary path write_atomic uses for `path`.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path);

// The OS error text for errno `err` ("No such file or directory (os error 2)").
std::string os_error_text(int err);

}  // namespace qv::files
