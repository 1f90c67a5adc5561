#pragma once
// The program's modules: shared objects that hold the large native stacks
// (OCR, networking, package handling) and are opened on first use, so that
// start-up and the subcommands that never need them do not load them. Each
// module hands out one table of functions through one exported entry point.
// Both sides are built from the same sources with the same compiler, so C++
// types may cross; a module is never unloaded, so what it made may live as
// long as the process.

#include <mutex>
#include <string>

#include "core/error.h"

namespace qv {

// Opens `file` through the program's run path (beside the program's private
// libraries once installed, in the build folder before) and returns what its
// entry point `entry` hands out.
Result<const void*> open_module(const char* file, const char* entry);

// One module's table (a struct whose first member is `int abi`), loaded by the
// first call that needs it; a failed load is tried again on the next call and
// fails with "cannot load the <name> module: <why>".
template <class Api>
class ModuleSlot {
 public:
  constexpr ModuleSlot(const char* name, const char* file, const char* entry, int abi)
      : name_(name), file_(file), entry_(entry), abi_(abi) {}

  Result<const Api*> get() {
    std::lock_guard lock(mutex_);
    if (api_) return api_;
    auto table = open_module(file_, entry_);
    if (!table) return cannot_load(error_chain(table.error()));
    const auto* api = static_cast<const Api*>(*table);
    if (!api || api->abi != abi_) return cannot_load(std::string(file_) + " is from another build");
    api_ = api;
    return api_;
  }

 private:
  std::unexpected<Error> cannot_load(const std::string& why) const {
    return fail("cannot load the " + std::string(name_) + " module: " + why);
  }

  const char* name_;
  const char* file_;
  const char* entry_;
  int abi_;
  std::mutex mutex_;
  const Api* api_ = nullptr;
};

}  // namespace qv
