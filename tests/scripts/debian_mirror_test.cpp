// The set-up's Debian archive comes only from the machine's own apt sources.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

// Runs scripts/debian-mirror on throwaway apt folders and checks which archive address it prints.
// Each case writes its sources and an os-release into a fresh home, hands both paths to the script
// and compares the exit status and output. The shared text puts the security stanza first, then
// one with a comment line, a lower-case field name, two URIs and two suites.
const std::string kDeb822 =
    "Types: deb\n"
    "URIs: http://security.example/debian-security\n"
    "Suites: bookworm-security\n"
    "Components: main\n"
    "\n"
    "Types: deb\n"
    "# a commented line\n"
    "uris: https://mirror.example/debian/ http://second.example/debian\n"
    "Suites: bookworm bookworm-updates\n"
    "Components: main contrib\n";

TEST(DebianMirror, TakenFromTheMachinesOwnSources) {
  struct Case {
    const char* name;
    std::string sources;  // sources.list.d/debian.sources
    std::string list;     // sources.list
    std::string os_release;
    std::string mirror;  // empty: it fails
  };
  // Suites are matched whole: bookworm-security does not count as bookworm, so the second stanza
  // answers, with its trailing slash dropped. In the one-line case the first entry names the right
  // suite but not a Debian archive, and deb-src does not count, so the third entry wins.
  const Case cases[] = {
      {"deb822: the first URI of the release's stanza", kDeb822, "", "VERSION_CODENAME=bookworm\n",
       "https://mirror.example/debian"},
      {"deb822 before the one-line list", kDeb822, "deb http://list.example/debian bookworm main\n",
       "VERSION_CODENAME=bookworm\n", "https://mirror.example/debian"},
      {"one-line entry with options", "",
       "deb [arch=amd64 signed-by=/k.gpg] https://download.docker.com/linux/debian bookworm stable\n"
       "deb-src http://src.example/debian bookworm main\n"
       "deb [ arch=amd64 ] http://list.example/debian/ bookworm contrib main\n",
       "VERSION_CODENAME=bookworm\n", "http://list.example/debian"},
      {"a disabled stanza is skipped",
       "Enabled: no\nURIs: http://off.example/debian\nSuites: bookworm\nComponents: main\n\n"
       "URIs: http://on.example/debian\nSuites: bookworm\nComponents: main\n",
       "", "VERSION_CODENAME=bookworm\n", "http://on.example/debian"},
      {"another release only", kDeb822, "", "VERSION_CODENAME=trixie\n", ""},
      {"no sources at all", "", "", "VERSION_CODENAME=bookworm\n", ""},
      {"no Debian archive among them", "", "deb http://packages.example/debian/12/prod bookworm main\n",
       "VERSION_CODENAME=bookworm\n", ""},
      {"release unknown", kDeb822, "", "ID=debian\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path etc = home.root() / "apt";
    fs::create_directories(etc / "sources.list.d");
    // An empty string leaves the file out altogether, so a case can have one kind of source
    // without the other.
    if (!c.sources.empty()) write_text(etc / "sources.list.d" / "debian.sources", c.sources);
    if (!c.list.empty()) write_text(etc / "sources.list", c.list);
    write_text(home.root() / "os-release", c.os_release);

    ProgramRun r = run_program(qv::test::source_path("scripts/debian-mirror"),
                               {etc.string(), (home.root() / "os-release").string()}, home.root());
    // A failure prints nothing on standard output, so a caller that captures it cannot take a
    // message for an address.
    if (c.mirror.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("debian-mirror: ")) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.mirror + "\n");
    }
  }
}

}  // namespace
}  // namespace qv::test
