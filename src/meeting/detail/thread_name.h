#pragma once
// Names the calling thread; Linux keeps at most 15 bytes, so longer names are cut.

#include <pthread.h>

#include <string>
#include <string_view>

namespace qv::meeting::detail {

inline void name_this_thread(std::string_view name) {
  pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
}

}  // namespace qv::meeting::detail
