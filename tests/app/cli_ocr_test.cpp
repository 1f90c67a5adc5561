// The ocr subcommand with the real models.
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/temp_home.h"

namespace qv::app {
namespace {
using testing::MatchesRegex;

TEST(CliOcr, LoadLineThenThreeTimedRounds) {
  test::TempHome home;
  const auto image = home.root() / "hello.png";
  const std::string cmd =
      "convert -background white -fill black -font Noto-Sans-CJK-SC -pointsize 48 label:'Hello World' "
      "-bordercolor white -border 40 '" +
      image.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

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

}  // namespace
}  // namespace qv::app
