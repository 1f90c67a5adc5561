#include "core/thread.h"

#include <pthread.h>

namespace qv {

std::string linux_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_thread_name(std::string_view name) {
  ::pthread_setname_np(::pthread_self(), linux_thread_name(name).c_str());
}

void Thread::stop_and_join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

// The one place a thread is left unjoined: only SharedThread reaches it.
void Thread::abandon() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace qv
