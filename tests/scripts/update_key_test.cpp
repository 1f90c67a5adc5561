// The update key as the build takes it: the configure-time check, run by cmake
// on the project's own check script, and where a configured key goes.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {

TEST(UpdateKeyCheck, AcceptsExactlyAPaddedThirtyTwoByteKey) {
  struct Row {
    const char* name;
    std::string key;
    bool accepted;
  };
  const std::string good = "vf/FLIbZTDMBmZCVXwOOFYGXBFkYxtKCuPaahPUDqZk=";
  const Row rows[] = {
      {"a real key", good, true},
      {"another real key", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", true},
      {"43 characters", good.substr(1), false},
      {"45 characters", "A" + good, false},
      {"no padding", good.substr(0, 43) + "A", false},
      {"a character outside the alphabet", "-" + good.substr(1), false},
      {"bits past the 32 bytes", good.substr(0, 42) + "l=", false},
      {"empty", "", false},
  };
  TempHome home;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = run_program(
        "/usr/bin/env", {"cmake", "-DKEY=" + row.key, "-P", qv::test::source_path("cmake/UpdateKey.cmake")},
        home.root());
    EXPECT_EQ(r.status == 0, row.accepted) << r.err;
    if (!row.accepted) {
      EXPECT_NE(r.err.find("QV_UPDATE_PUBLIC_KEY must be 44 characters of standard base64"),
                std::string::npos);
    }
  }
}

// A build configured without a key trusts none, whether it builds the tests or
// not (scripts/package, which reads the key the program is built with, finds
// none); a key given reaches one generated source and no unit's compile line.
TEST(UpdateKeyConfigure, WithoutAKeyTheBuildTrustsNoneAndAKeyChangesOneSource) {
  namespace fs = std::filesystem;
  TempHome home;
  const fs::path build = home.root() / "build";
  // The public half of tests/fakes/update-test-key.pem.
  const std::string test_key = "vf/FLIbZTDMBmZCVXwOOFYGXBFkYxtKCuPaahPUDqZk=";
  struct Row {
    const char* name;
    std::string key;
    std::string refusal;  // what scripts/package says of the build
  };
  const Row rows[] = {
      {"no key, with the tests", "", "the build trusts no update key"},
      {"the repository's test key", test_key, "the build trusts the test key of tests/fakes"},
  };
  std::map<fs::path, std::string> first;  // the generated files and compile lines of the first row
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"cmake",        "-S", source_path(), "-B",
                                     build.string(), "-G", "Ninja",       "-DQV_BUILD_TESTS=ON"};
    if (!row.key.empty()) args.push_back("-DQV_UPDATE_PUBLIC_KEY=" + row.key);
    const auto configured = run_program("/usr/bin/env", args, home.root());
    ASSERT_EQ(configured.status, 0) << configured.err;
    const auto packaged = run_program(source_path("scripts/package"),
                                      {build.string(), (home.root() / "dist").string()}, home.root());
    EXPECT_EQ(packaged.status, 1);
    EXPECT_NE(packaged.err.find(row.refusal), std::string::npos) << packaged.err;

    std::map<fs::path, std::string> made{
        {"compile_commands.json", read_text(build / "compile_commands.json")}};
    for (const auto& e : fs::directory_iterator(build / "generated"))
      made[fs::relative(e.path(), build)] = read_text(e.path());
    if (first.empty()) {
      first = made;
      continue;
    }
    ASSERT_EQ(made.size(), first.size());
    for (const auto& [file, text] : made)
      EXPECT_EQ(text == first[file], file != "generated/update_key.cpp") << file;
  }
}

}  // namespace
}  // namespace qv::test
