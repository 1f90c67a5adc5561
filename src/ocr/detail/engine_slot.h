#pragma once
// The once-built engine slot behind `engine()`, separate so a test can use a
// fresh one.

#include <memory>
#include <mutex>

#include "core/error.h"
#include "ocr/engine.h"

namespace qv::ocr {

class EngineSlot {
 public:
  // Returns the stored engine, building one from `models_dir()` when none is
  // stored. Builds run without the lock; the first engine stored wins, and a
  // failed build leaves the slot empty.
  Result<std::shared_ptr<Engine>> get();

 private:
  std::mutex mutex_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace qv::ocr
