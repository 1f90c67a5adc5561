#pragma once
// One graphical instance per user: each keeps its own copy of the settings and
// saves all of it, so a second one would silently undo the first one's
// changes. The first start holds a lock on the program's folder for as long as
// it runs and answers on the session bus; a later start finds the lock, asks
// the running one to show its settings window when told to, and leaves.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/folder_lock.h"

namespace qv::app::gui {

class InstanceAnswer;

// Held by the running instance; releasing it (or the process ending in any
// way) lets the next start run.
class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Answers a later start's request for the settings window with `show`, on
  // the session bus (needs the application object). Without a bus the later
  // start still finds the lock; it only cannot reach this instance.
  void answer(std::function<void()> show);

 private:
  friend struct Claim;
  explicit InstanceLock(std::optional<FolderLock> held);
  std::optional<FolderLock> held_;  // none: running unguarded
  std::unique_ptr<InstanceAnswer> answer_;
};

// The outcome of a graphical start: this one runs (holding the lock), or
// another already does and this start must leave, with the line to print.
struct AlreadyRunning {
  std::string message;
};
using Claimed = std::variant<std::unique_ptr<InstanceLock>, AlreadyRunning>;

// Takes the lock; when another instance holds it, asks that one for its
// settings window if `open_settings`, and says so. Where no lock can be had
// (no folder for the program's files), says why on standard error and runs.
// Writes no file but the one with the bus name, and that one only when this
// start runs.
Claimed claim_instance(bool open_settings);

}  // namespace qv::app::gui
