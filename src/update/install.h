#pragma once
// Where the running program is installed and whether it may replace that
// installation; the check of a staged package against it; and the apply step,
// which hands the swap to a bash script that runs after the program quits.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "update/prepared_install.h"

namespace qv::update {

// A folder that a "dir" installation must carry to be replaced: replacing a
// folder that also holds other files (~/bin, ~/Downloads) would delete them.
inline constexpr std::string_view kInstallMarker = ".quorvane-install";

struct InstallTarget {
  std::string kind;  // "dir" or "app"
  std::filesystem::path path;
};

// What the unpacked package offers: a program folder with the program file's
// name in it, or an application bundle.
struct Payload {
  enum class Kind { Folder, Bundle };
  Kind kind = Kind::Folder;
  std::filesystem::path path;
  std::string exe = "quorvane";
};

struct Verdict {
  std::string reason;  // empty when installable
  bool installable = false;
};

// The install target of the running program, or the refusal text.
Result<InstallTarget> install_target();
bool is_safe_dest(const std::filesystem::path& path);
bool is_forbidden_dir(const std::filesystem::path& path);
bool parent_writable(const std::filesystem::path& folder);
// Computed once per process; concurrent first callers wait for the one computation.
Verdict installability();

// Matches a staged payload against the installation; the error is the failure text.
Result<PreparedInstall> prepare_swap(const std::filesystem::path& staging, const Payload& payload);

// The apply step: writes updates/apply.sh, starts it detached with its
// environment and the update log, and answers true (quit now); the error is
// the failure text. The script holds a lock on the updates folder (flock, as
// its descriptor 3) until just before it starts the new version, so that no
// start clears the folder under it.
Result<bool> apply();

// The swap script's text. The program writes it with 300 waits of 0.2 s for the
// old process; the numbers (and this system's number of the renameat2 call)
// are the only parts that vary.
std::string swap_script(int waits, std::string_view wait_seconds);

}  // namespace qv::update
