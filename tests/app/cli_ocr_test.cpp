// The ocr subcommand with the real models.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::app {
namespace {
using testing::MatchesRegex;

// Renders `text` black on white into `image`.
void render(const std::filesystem::path& image, const std::string& text) {
  const std::string cmd =
      "convert -background white -fill black -font Noto-Sans-CJK-SC -pointsize 48 label:'" + text +
      "' -bordercolor white -border 40 '" + image.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(CliOcr, LoadLineThenThreeTimedRounds) {
  test::TempHome home;
  const auto image = home.root() / "hello.png";
  render(image, "Hello World");

  testing::internal::CaptureStdout();
  auto r = run_cli({"ocr", image.string(), "ignored"});
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r) << error_chain(r.error());
  EXPECT_THAT(out, MatchesRegex("model load: [0-9]+ ms\n"
                                "--- round 1: [0-9]+ ms ---\nHello World\n"
                                "--- round 2: [0-9]+ ms ---\nHello World\n"
                                "--- round 3: [0-9]+ ms ---\nHello World\n"));

  // A failing round ends the command; what was printed before it stays.
  testing::internal::CaptureStdout();
  r = run_cli({"ocr", (home.root() / "missing.png").string()});
  out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r);
  EXPECT_THAT(out, MatchesRegex("model load: [0-9]+ ms\n"));
}

TEST(CliOcr, ProgramInTheBuildTreeFindsTheModels) {
  test::TempHome home;
  const auto image = home.root() / "build-tree.png";
  render(image, "Build Tree");
  // As a developer starts it: no model folder given, so "models" beside the program.
  test::ScopedEnv no_models("QV_MODELS_DIR", std::nullopt);
  const auto r =
      test::run_program(qv::test::build_path("src/quorvane"), {"ocr", image.string()}, home.root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              MatchesRegex("model load: [0-9]+ ms\n(--- round [123]: [0-9]+ ms ---\nBuild Tree\n){3}"));
}

// A command line of any length the kernel takes: the OCR runtime's own
// telemetry, when it is on, reads the whole command line with a matcher that
// recurses once per character, and stores files under HOME. Neither may happen.
TEST(CliOcr, ProgramTakesAnyLengthOfCommandLine) {
  test::TempHome home;
  const auto image = home.root() / "long.png";
  render(image, "Long Line");
  test::ScopedEnv telemetry("ORT_DISABLE_TELEMETRY", std::nullopt);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"one argument of 120,000 characters", {std::string(120'000, 'a')}},
      {"200 arguments of 1,000 characters", std::vector<std::string>(200, std::string(1'000, 'b'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"ocr", image.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = test::run_program(qv::test::build_path("src/quorvane"), args, home.root());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out,
                MatchesRegex("model load: [0-9]+ ms\n(--- round [123]: [0-9]+ ms ---\nLong Line\n){3}"));
    EXPECT_FALSE(std::filesystem::exists(home.root() / ".cache"));
  }
}

}  // namespace
}  // namespace qv::app
