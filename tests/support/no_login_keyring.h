#pragma once
// A desktop without a login keyring: a session bus of the test process's own
// whose gnome-keyring-daemon (started on demand by the bus) keeps its data in
// an empty folder. Storing into the default collection then asks the user,
// through gcr-prompter on the X display, to choose a password for a new
// keyring. Made once per process, before anything reaches the session bus;
// such tests need an executable of their own.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace qv::test {

class NoLoginKeyring {
 public:
  NoLoginKeyring() {
    std::string dir = (std::filesystem::temp_directory_path() / "qv-no-login-keyring-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    dir_ = dir;
    // The daemons started by the bus inherit these: a fresh keyring folder and
    // a control socket apart from the test session's own keyring.
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) std::abort();
    char address[512] = {};
    char pid[32] = {};
    if (!std::fgets(address, sizeof address, out) || !std::fgets(pid, sizeof pid, out)) std::abort();
    ::pclose(out);
    std::string a(address);
    if (!a.empty() && a.back() == '\n') a.pop_back();
    bus_pid_ = std::atoi(pid);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", a.c_str(), 1);
  }
  // With a login keyring after all, made with `password` and unlocked, as a
  // desktop's log-in makes it.
  explicit NoLoginKeyring(const std::string& password) : NoLoginKeyring() {
    FILE* in = ::popen("gnome-keyring-daemon --unlock --components=secrets >/dev/null", "w");
    if (!in) std::abort();
    std::fputs(password.c_str(), in);
    ::pclose(in);
  }
  ~NoLoginKeyring() {
    // The keyring daemon and the prompter leave with their bus.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  NoLoginKeyring(const NoLoginKeyring&) = delete;
  NoLoginKeyring& operator=(const NoLoginKeyring&) = delete;

  // The keyring prompts shown on the X display now.
  static int prompts_on_screen() {
    FILE* out = ::popen("xdotool search --onlyvisible --class gcr-prompter 2>/dev/null", "r");
    if (!out) return -1;
    int windows = 0;
    char line[64];
    while (std::fgets(line, sizeof line, out)) ++windows;
    ::pclose(out);
    return windows;
  }

 private:
  std::string dir_;
  int bus_pid_ = 0;
};

}  // namespace qv::test
