#pragma once
// A real sound server for a test: PulseAudio on a private runtime folder with
// one null sink whose monitor is the default source, reached by the program
// through ALSA's pulse plugin (ALSA_CONFIG_PATH), as on a desktop whose ALSA
// default goes to the sound server. The test plays into the sink with paplay,
// and may stop the server and start it again on the same socket.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait.h"

extern char** environ;

namespace qv::test {

class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& dir)
      : dir_(dir),
        run_(dir / "run"),
        runtime_("XDG_RUNTIME_DIR", run_.string()),
        pulse_runtime_("PULSE_RUNTIME_PATH", (run_ / "pulse").string()),
        client_conf_("PULSE_CLIENTCONFIG", (dir / "client.conf").string()),
        alsa_conf_("ALSA_CONFIG_PATH", (dir / "asound.conf").string()) {
    std::filesystem::create_directories(run_);
    ::chmod(run_.c_str(), 0700);
    write_text(dir_ / "server.pa",
               "load-module module-null-sink sink_name=room rate=48000 channels=2\n"
               "set-default-sink room\n"
               "set-default-source room.monitor\n"
               "load-module module-native-protocol-unix auth-anonymous=1\n");
    // No client may start a server of its own behind the test's back.
    write_text(dir_ / "client.conf", "autospawn = no\n");
    write_text(dir_ / "asound.conf", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
  }
  ~SoundServer() {
    stop_playing();
    stop();
  }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Starts the server and waits until it answers; false when it does not.
  bool start() {
    server_ = spawn({"pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--daemonize=no",
                     "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr"},
                    dir_ / "server.log");
    return server_ > 0 && wait_until([] { return std::system("pactl info >/dev/null 2>&1") == 0; },
                                     std::chrono::seconds(20));
  }
  // Stops the server, as a crash or a restart of the desktop's sound service does.
  void stop() { end(server_, SIGTERM); }

  // Plays `wav` into the sink, looping it until stop_playing.
  void play(const std::filesystem::path& wav) {
    stop_playing();
    player_ =
        spawn({"sh", "-c", fmt::format("while paplay '{}'; do :; done", wav.string())}, dir_ / "player.log");
  }
  void stop_playing() { end(player_, SIGKILL, true); }

 private:
  static pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that the player's loop goes with its paplay.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  static void end(pid_t& pid, int sig, bool group = false) {
    if (pid <= 0) return;
    ::kill(group ? -pid : pid, sig);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::filesystem::path dir_, run_;
  // The server and every client of the test find each other here.
  ScopedEnv runtime_, pulse_runtime_, client_conf_, alsa_conf_;
  pid_t server_ = -1, player_ = -1;
};

}  // namespace qv::test
