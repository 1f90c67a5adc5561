// The README's walkthrough ("Trying it without the services") followed step by
// step from its own text: its shell lines that save the token, its build's
// host settings pointed at a running qv-fake-services, then the commands of its
// list, each run as written (meeting-record on an ALSA file device, the id it
// printed handed to meeting-upload, the variable it names for update-check).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "meeting/alsa_device.h"
#include "readme/readme_text.h"
#include "support/cli_run.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

extern char** environ;

namespace qv::test {
namespace {
namespace fs = std::filesystem;

// The section's indented code blocks, each as one text.
std::vector<std::string> code_blocks(const std::string& section) {
  std::vector<std::string> blocks;
  std::istringstream lines(section);
  bool in_block = false;
  for (std::string line; std::getline(lines, line);) {
    const bool code = line.starts_with("    ");
    if (code && !in_block) blocks.emplace_back();
    if (code) blocks.back() += line.substr(4) + "\n";
    in_block = code || (in_block && line.empty());
  }
  return blocks;
}

std::string block_with(const std::vector<std::string>& blocks, const std::string& text) {
  for (const auto& b : blocks)
    if (b.find(text) != std::string::npos) return b;
  return {};
}

// The list items after "Then these work against the fake", each as one line.
std::vector<std::string> steps(const std::string& section) {
  std::vector<std::string> items;
  std::istringstream lines(section.substr(section.find("Then these work against the fake")));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("- "))
      items.push_back(line.substr(2));
    else if (line.starts_with("  ") && !items.empty())
      items.back() += " " + line.substr(2);
    else if (!items.empty())
      break;
  }
  return items;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// qv-fake-services started as the README starts it, on a free port.
class FakeServicesProgram {
 public:
  FakeServicesProgram() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string program = build_path("tests/qv-fake-services"), flag = "--port", port = "0";
    char* argv[] = {program.data(), flag.data(), port.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // It prints its address once it listens.
    for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) url_ += c;
    ::close(fds[0]);
  }
  ~FakeServicesProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// The stages that the command table's meeting-upload row quotes, each up to
// its "…" ("Uploading(…)" is "Uploading(").
std::vector<std::string> upload_stages_in_table() {
  std::istringstream lines(readme_section("Command line"));
  std::vector<std::string> stages;
  static const std::regex quoted("\"([^\"]+)\"");
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `quorvane meeting-upload ")) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it) {
      const std::string stage = (*it)[1];
      stages.push_back(stage.substr(0, stage.find("…")));
    }
  }
  return stages;
}

TEST(ReadmeWalkthrough, EveryStepWorksAgainstTheFake) {
  TempHome home;
  const std::string section = readme_section("Trying it without the services");
  ASSERT_FALSE(section.empty());
  const auto blocks = code_blocks(section);

  // The token, saved as the README saves it.
  const std::string save = block_with(blocks, "settings.json");
  ASSERT_FALSE(save.empty()) << "no block saves the token";
  ScopedEnv tmp("TMPDIR", home.root().string());
  const fs::path where = home.root() / "config-folder";
  // A user's usual umask: the file must still be the user's alone.
  const auto saved = run_program(
      "/bin/bash",
      {"-c", "set -e\numask 022\n" + save + "printf %s \"$XDG_CONFIG_HOME\" > '" + where.string() + "'\n"},
      home.root());
  ASSERT_EQ(saved.status, 0) << saved.err;
  ScopedEnv config("XDG_CONFIG_HOME", read_text(where));
  const fs::path settings = fs::path(read_text(where)) / "quorvane" / "settings.json";
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "settings.json is readable by others";

  // The build's hosts, pointed at qv-fake-services.
  const std::string build = block_with(blocks, "scripts/build");
  std::map<std::string, std::string> hosts;
  static const std::regex host(R"(-DQV_([A-Z_]+)_URL=(\S+))");
  for (std::sregex_iterator it(build.begin(), build.end(), host), end; it != end; ++it)
    hosts[(*it)[1]] = (*it)[2];
  ASSERT_EQ(hosts.size(), 5u) << build;
  const std::string readme_fake = "http://127.0.0.1:8787";
  ASSERT_NE(block_with(blocks, "qv-fake-services --port 8787").find("qv-fake-services"), std::string::npos);
  FakeServicesProgram fake;
  ASSERT_FALSE(fake.url().empty()) << "qv-fake-services did not start";
  const auto at_fake = [&](const std::string& url) {
    EXPECT_TRUE(url.starts_with(readme_fake)) << url;
    return fake.url() + url.substr(readme_fake.size());
  };
  const Endpoints before = endpoints();
  Endpoints pointed = before;
  pointed.gateway = at_fake(hosts["GATEWAY"]);
  pointed.translate = at_fake(hosts["TRANSLATE"]);
  pointed.upload = at_fake(hosts["UPLOAD"]);
  pointed.storage = at_fake(hosts["STORAGE"]);
  pointed.update_feed = at_fake(hosts["UPDATE_FEED"]);
  set_endpoints(pointed);

  AlsaFifoDevice microphone(home.root());
  microphone.feed("");  // silence, in real time

  const std::vector<std::string> list = steps(section);
  ASSERT_FALSE(list.empty());
  // A command, after the variables it is run with: `NAME=value quorvane words`.
  static const std::regex command("`((?:QV_[A-Z_]+=[^ `]* )*)quorvane ([^`]+)`( fails)?");
  static const std::regex variable("(QV_[A-Z_]+)=([^ ]*) ");
  static const std::regex quoted("\"([^\"]+)\"");
  // Subcommands that need the keyring or the model providers are left to
  // their own tests.
  const std::vector<std::string> left_out = {"ai-sync", "models", "search-check", "explain"};
  std::string meeting_id;
  std::vector<std::string> ran;
  for (const std::string& step : list) {
    SCOPED_TRACE(step);
    std::string printed;
    for (std::sregex_iterator it(step.begin(), step.end(), command), end; it != end; ++it) {
      const std::string vars = (*it)[1];
      std::vector<std::unique_ptr<ScopedEnv>> env;
      for (std::sregex_iterator v(vars.begin(), vars.end(), variable); v != end; ++v)
        env.push_back(std::make_unique<ScopedEnv>((*v)[1].str(), (*v)[2].str()));
      std::vector<std::string> args = words((*it)[2]);
      if (std::ranges::find(left_out, args[0]) != left_out.end()) continue;
      for (auto& a : args)
        if (a == "<id>") a = meeting_id;
      const bool fails = (*it)[3].matched;
      const auto run = run_entry_captured(args);
      ran.push_back((*it)[2]);
      EXPECT_EQ(run.status, fails ? 1 : 0) << (*it)[2] << "\n" << run.out << run.err;
      printed += run.out + run.err;
      std::smatch id;
      if (args[0] == "meeting-record" && std::regex_search(run.out, id, std::regex("保存为 (\\S+)…")))
        meeting_id = id[1];
      if (args[0] == "meeting-upload") {
        EXPECT_NE(run.out.find("Done("), std::string::npos) << run.out;
        // Every stage that the command table says it prints, it prints.
        const auto stages = upload_stages_in_table();
        EXPECT_FALSE(stages.empty());
        for (const auto& stage : stages)
          EXPECT_NE(run.out.find(stage), std::string::npos) << stage << "\n" << run.out;
      }
    }
    if (printed.empty()) continue;  // a step left out
    for (std::sregex_iterator it(step.begin(), step.end(), quoted), end; it != end; ++it)
      EXPECT_NE(printed.find((*it)[1]), std::string::npos) << (*it)[1] << " not in:\n" << printed;
  }
  EXPECT_FALSE(meeting_id.empty());
  const std::vector<std::string> expected = {"translate hello world", "tovix-check",
                                             "tovix-check expired",   "meeting-record 3",
                                             "meeting-upload <id>",   "update-check"};
  EXPECT_EQ(ran, expected);
  set_endpoints(before);
}

}  // namespace
}  // namespace qv::test
