#pragma once
// The program's modules: shared objects that hold the large native stacks
// (OCR, networking, package handling) and are opened on first use, so that
// start-up and the subcommands that never need them do not load them. Each
// module hands out one table of functions through one exported entry point.
// Both sides are built from the same sources with the same compiler, so C++
// types may cross; a module is never unloaded, so what it made may live as
// long as the process.
//
// A module file is checked with plain reads before it is opened, so that no
// code of a file that fails runs: it must be a whole ELF file for the
// program's machine and carry the program's own build identity.
//
// Each module carries its own copy of the engine sources it names in
// src/CMakeLists.txt (core/text.cpp, core/files.cpp, ...): a static or a
// global in them (a set-up, a cache) exists once in the program and once more
// in each module, and setting one leaves the others as they were. State that
// must reach a module crosses through its table, as net::set_extra_ca_file
// hands the network module an extra CA file.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv {

// The section in which the program and every module carry the identity of the
// build that made them.
inline constexpr const char* kIdentitySection = ".quorvane.identity";

// This build's identity: bytes made from a seed kept per build folder and the
// version (cmake/BuildIdentity.cmake), compiled into the program and into each
// module (generated/build_identity.cpp), so that neither a module of another
// folder nor one of another version built in the same folder is opened.
std::string_view build_identity();

// Where the program looks for the module `file`: in the folders of its own run
// path ($ORIGIN being the program's folder), the first that holds it; when
// none does, where the first folder would hold it. Empty and relative entries
// are never used.
std::filesystem::path find_module(std::string_view file);

// Checks the module file at `path` and only then opens it, and returns what
// its entry point `entry` hands out. A failure is a sentence for the user that
// names the module (`label`, as "网络模块") and its file: not found, damaged
// (no ELF file, or cut short), from another build, or not loadable.
Result<const void*> open_module(const std::filesystem::path& path, std::string_view label, const char* entry);

// What both sides know of a module: the name shown to the user (as "网络模块"),
// its file, and the symbol of its entry point.
struct ModuleNames {
  const char* label;
  const char* file;
  const char* entry;
};

// One module's table, loaded by the first call that needs it; a failed load is
// tried again on the next call.
template <class Api>
class ModuleSlot {
 public:
  constexpr ModuleSlot(const char* label, const char* file, const char* entry) : names_{label, file, entry} {}
  constexpr explicit ModuleSlot(const ModuleNames& names) : names_(names) {}

  Result<const Api*> get() {
    std::lock_guard lock(mutex_);
    if (api_) return api_;
    auto table = open_module(find_module(names_.file), names_.label, names_.entry);
    if (!table) return fail(table.error());
    api_ = static_cast<const Api*>(*table);
    return api_;
  }

 private:
  ModuleNames names_;
  std::mutex mutex_;
  const Api* api_ = nullptr;
};

}  // namespace qv

// Declares a module once, in the header of its table `Api` that the program and
// the module both include, inside the module's namespace:
// - `kModule`, its ModuleNames;
// - `module()`, the program's slot: the table, loaded on first use;
// - `module_entry()`, exported from the module under the name `entry`; the
//   module's entry.cpp defines it to hand out its table.
#define QV_MODULE(Api, label, file, entry)                        \
  inline constexpr ::qv::ModuleNames kModule{label, file, entry}; \
  inline ::qv::Result<const Api*> module() {                      \
    static ::qv::ModuleSlot<Api> slot(kModule);                   \
    return slot.get();                                            \
  }                                                               \
  __attribute__((visibility("default"))) const void* module_entry() __asm__(entry)
