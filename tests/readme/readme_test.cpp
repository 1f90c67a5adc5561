// The README's command line and environment sections, held against the program:
// every subcommand it lists is run without arguments and must answer with its
// documented usage line or one of the texts the README quotes for it.
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "fakes/fake_services.h"
#include "readme/readme_text.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using qv::test::ProgramRun;
using qv::test::readme_section;
using qv::test::ScopedEnv;

// One table row "| `quorvane <name> <arguments>` | <what it prints> |".
struct Row {
  std::string name, synopsis, text;
};

std::vector<Row> command_rows() {
  static const std::regex row(R"(^\| `(quorvane ([a-z-]+)[^`]*)` \| (.*) \|$)");
  std::vector<Row> rows;
  std::istringstream lines(readme_section("Command line"));
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, row)) rows.push_back({m[2], m[1], m[3]});
  return rows;
}

std::vector<std::string> quoted_texts(const std::string& text) {
  static const std::regex quoted("\"([^\"]+)\"");
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(Readme, ListsEverySubcommandInTheProgramsOrder) {
  std::vector<std::string> listed;
  for (const auto& row : command_rows()) listed.push_back(row.name);
  const auto names = qv::app::subcommand_names();
  EXPECT_EQ(listed, std::vector<std::string>(names.begin(), names.end()));
}

TEST(Readme, EverySubcommandAnswersAsDocumented) {
  qv::test::TempHome home;
  // No microphone, and an update feed without a release, so that both answer at once.
  const fs::path alsa = home.root() / "asound.conf";
  qv::test::write_text(alsa, "pcm.nothing { type null }\n");
  ScopedEnv no_device("ALSA_CONFIG_PATH", alsa.string());
  qv::test::FakeServices feed;
  ScopedEnv feed_url("QV_UPDATE_FEED", feed.url() + "/app/quorvane/linux/latest.json");
  ScopedEnv local_feed("QV_UPDATE_ALLOW_HTTP", "1");

  const std::vector<Row> rows = command_rows();
  ASSERT_FALSE(rows.empty()) << "no command table in the README";
  // The fixed answers wait a few seconds each: all run at once.
  std::vector<std::future<ProgramRun>> runs;
  for (const auto& row : rows) {
    const fs::path dir = home.root() / ("run-" + row.name);
    fs::create_directories(dir);
    runs.push_back(std::async(std::launch::async, [dir, name = row.name] {
      return qv::test::run_program(qv::test::build_path("src/quorvane"), {name}, dir);
    }));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const ProgramRun r = runs[i].get();
    if (r.err.starts_with("error: usage: ")) {
      EXPECT_EQ(r.err, "error: usage: " + row.synopsis + "\n");
      continue;
    }
    const std::string printed = r.out + r.err;
    const auto texts = quoted_texts(row.text);
    const bool found = std::ranges::any_of(
        texts, [&](const std::string& t) { return printed.find(t) != std::string::npos; });
    EXPECT_TRUE(found) << "none of the README's texts in what it printed:\n" << printed;
  }
}

// The keyring block as written, with the program where a folder install puts
// it and the password on standard input: it reaches the program's ai-sync,
// which answers that no token is saved.
TEST(Readme, KeyringBlockRunsTheProgram) {
  qv::test::TempHome home;
  const std::string section = readme_section("The keyring");
  std::string block;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("    ")) block += line.substr(4) + "\n";
  ASSERT_NE(block.find("dbus-run-session"), std::string::npos) << section;
  const fs::path installed = home.root() / ".local" / "opt" / "quorvane" / "quorvane";
  fs::create_directories(installed.parent_path());
  fs::create_symlink(qv::test::build_path("src/quorvane"), installed);
  const ProgramRun r =
      qv::test::run_program("/bin/bash", {"-c", "printf 'test\\n' | {\n" + block + "}"}, home.root());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("还没有配置 Tovix Token"), std::string::npos) << r.out << r.err;
}

TEST(Readme, NamesEveryVariableTheProgramReads) {
  static const std::regex read(R"re(getenv\("(QV_[A-Z0-9_]+)"\))re");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(qv::test::source_path("src"))) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string code = qv::test::read_text(entry.path());
    for (std::sregex_iterator it(code.begin(), code.end(), read), end; it != end; ++it)
      names.insert((*it)[1]);
  }
  EXPECT_GE(names.size(), 5u);
  const std::string section = readme_section("Environment");
  for (const auto& name : names) EXPECT_NE(section.find("`" + name + "`"), std::string::npos) << name;
}

}  // namespace
