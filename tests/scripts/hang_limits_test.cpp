// A hang fails within minutes and shows its output: every test of the build
// has a time-out of at most five minutes, and a case that runs past its
// watchdog's limit ends its program, named.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/paths.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {

TEST(HangLimits, EveryTestOfTheBuildEndsWithinFiveMinutes) {
  TempHome home;
  const auto r =
      run_program("/usr/bin/env", {"ctest", "--test-dir", build_path(), "--show-only=json-v1"}, home.root());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto tests = nlohmann::json::parse(r.out).at("tests");
  ASSERT_FALSE(tests.empty());
  for (const auto& test : tests) {
    const std::string name = test.at("name");
    double timeout = 0;
    for (const auto& p : test.value("properties", nlohmann::json::array())) {
      if (p.at("name") == "TIMEOUT") timeout = p.at("value").get<double>();
    }
    EXPECT_GT(timeout, 0) << name << " has no time-out of its own";
    EXPECT_LE(timeout, 300) << name;
  }
}

// Hangs only when the test below runs this program for it.
TEST(HangLimits, CaseThatHangsWhenAsked) {
  if (!std::getenv("QV_TEST_HANG_HERE")) GTEST_SKIP() << "run by WatchdogEndsAHungCaseNamingIt";
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(HangLimits, WatchdogEndsAHungCaseNamingIt) {
  TempHome home;
  ScopedEnv hang("QV_TEST_HANG_HERE", "1");
  ScopedEnv limit("QV_TEST_CASE_LIMIT", "1");
  const auto started = std::chrono::steady_clock::now();
  const auto r =
      run_program("/proc/self/exe", {"--gtest_filter=HangLimits.CaseThatHangsWhenAsked"}, home.root());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_NE(r.status, 0);
  // The output so far comes first, then the case's name.
  EXPECT_NE(r.out.find("[ RUN      ] HangLimits.CaseThatHangsWhenAsked"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[ WATCHDOG ] HangLimits.CaseThatHangsWhenAsked still runs after 1 s"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace qv::test
