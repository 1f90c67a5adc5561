#pragma once
// The module's one update record (update::STATE) behind its mutex, and the
// cancel flag of a running download.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "update/detail/workers.h"
#include "update/prepared_install.h"
#include "update/update.h"

namespace qv::update::detail {

struct Record {
  Snapshot snapshot;
  std::optional<PackageInfo> package;
  std::optional<PreparedInstall> prepared;
  std::uint64_t generation = 0;
};

// The record, locked while the guard lives.
class Locked {
 public:
  Locked();
  Record* operator->() { return record_; }
  Record& operator*() { return *record_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Record* record_;
};

// Ready with its message: a staged install waits for the restart.
void show_ready(Snapshot& snapshot);
// Failed with `text` as the failure; the rest of the snapshot stays.
void show_failure(Snapshot& snapshot, const std::string& text);

// update::CANCEL: raised by the cancel step, read by the download between chunks.
std::atomic<bool>& cancel_flag();

// The cancel step: raises the flag and stops the download's transfer at once,
// also while it waits for a server that has sent nothing yet.
void request_cancel();
// A download start and reset: lowers the flag and makes a new stop for the next download.
void clear_cancel();
// The stop that request_cancel triggers; already stopped when the flag is up.
std::stop_token cancel_token();

// The threads of the feed checks and downloads.
Workers& workers();

// Forget the test overrides: the installability verdict with the program
// path, and the swap script's wait.
void reset_install_overrides();
void reset_swap_wait();

}  // namespace qv::update::detail
