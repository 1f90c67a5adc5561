#include "core/module.h"

#include <dlfcn.h>

#include <string>

namespace qv {

Result<const void*> open_module(const char* file, const char* entry) {
  auto failed = [file] {
    const char* why = ::dlerror();
    return fail(why ? std::string(why) : std::string(file));
  };
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) return failed();
  using Entry = const void* (*)();
  auto hand_out = reinterpret_cast<Entry>(::dlsym(handle, entry));
  if (!hand_out) return failed();
  return hand_out();
}

}  // namespace qv
