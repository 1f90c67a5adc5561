#include "platform/linux/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <string>

extern char** environ;

namespace qv::platform {
namespace {

// The opener may run as long as the browser it starts: a shell starts it in
// the background and ends at once, so the caller reaps the shell right away and
// the opener, left to init, never becomes our zombie nor needs a thread.
void start_opener(std::string_view target) {
  std::string shell = "/bin/sh", flag = "-c", script = "xdg-open \"$1\" &", name = "sh";
  std::string arg(target);
  char* argv[] = {shell.data(), flag.data(), script.data(), name.data(), arg.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_openable_http_url(std::string_view url) {
  if (!starts_with_ascii_ci(url, "http://") && !starts_with_ascii_ci(url, "https://")) return false;
  return url.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

void open_http_url(std::string_view url) {
  if (is_openable_http_url(url)) start_opener(url);
}

void reveal_in_file_manager(std::string_view path) { start_opener(path); }

}  // namespace qv::platform
