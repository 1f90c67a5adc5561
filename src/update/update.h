#pragma once
// Self-update as the rest of the program sees it: one process-wide record of
// where an update stands, read as snapshots by the update window and the About
// page, written by the feed check and the download on threads of their own.
// Checks never fail loudly: a failure becomes the Failed phase with its text
// and one line of the update log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "build_info.h"
#include "core/error.h"

namespace qv::update {

// The program's own version: what feed versions are compared with.
inline constexpr std::string_view kVersion = build::kVersion;

enum class Phase : std::uint8_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  Available = 3,
  Downloading = 4,
  Ready = 5,
  Installing = 6,
  Failed = 7,
};

// What the update window and the About page show.
struct Snapshot {
  std::string current{kVersion};
  std::string notes;
  std::string message = "打开后会自动检查更新。";
  std::optional<std::string> latest;  // as written in the manifest
  std::optional<std::string> error;
  // The failure is a release whose signature was refused: worth telling the
  // user unasked. Meaningful in the Failed phase only.
  bool signature_refused = false;
  std::optional<std::string> link;  // URL of the offered package
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  bool can_install = false;
  bool ready = false;
  Phase phase = Phase::Idle;
};

// The release to download.
struct PackageInfo {
  std::string url;
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::string file;
  std::string version;  // as written in the manifest
  std::uint64_t size = 0;
};

// What one feed check produces; the package only when a newer version was found.
struct CheckResult {
  Snapshot snapshot;
  std::optional<PackageInfo> package;
};

// A copy of the record, with the version, the installability verdict and
// whether a staged install is held filled in at read time.
Snapshot snapshot();

// Starts one feed check on a thread of its own, unless a check, download or
// install is under way. With QV_UPDATE_DISABLE set it only records the skip.
void begin_check();

// Stops the running feed check and download and waits for their threads; the
// program calls it before it quits, while everything they use still exists.
void shutdown();

// Logs `text`, then records it as the failure (Failed); nothing else changes.
void set_error(const std::string& text);

// "[update] " and the text on standard error, and the text in update.log in
// the config dir (best effort, no timestamp).
void log_line(std::string_view text);

// Check results, as the feed check builds them.
CheckResult up_to_date(std::string message);      // UpToDate
CheckResult empty_snapshot(std::string message);  // Available; the caller fills in the release
CheckResult failed(std::string message);          // logs, then Failed

// The update button: performs the step the current phase stands for. True when
// the swap script runs and the caller must quit now; an error is a failure text
// for set_error.
Result<bool> run_step();

// At a graphical start, before any check: removes what an update cut short
// left (the download, the package, the staging folder, the copy beside the
// installation) and the swap script of an earlier swap, and narrows the
// updates folder and update.log to the user. A swap script still at work
// holds the updates folder's lock (install.h): then nothing is removed.
void clean_up_leftovers();

// The update-check subcommand: one check, its message printed; a failed check
// prints nothing and is an error with that message (logged to update.log only).
Result<void> check_cli();

}  // namespace qv::update
