// A build's identity, which a module must carry to be opened: made from the
// build folder's seed and the version, so that a module of an earlier version
// left in the same folder is refused.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_info.h"
#include "core/module.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

// The identity the build's own rule gives for `seed` and `version`.
std::string identity(const std::string& seed, const std::string& version) {
  TempHome home;
  const auto run = run_program(
      "/usr/bin/env",
      {"cmake", "-DSEED=" + seed, "-DVERSION=" + version, "-P", source_path("cmake/BuildIdentity.cmake")},
      home.root());
  EXPECT_EQ(run.status, 0) << run.err;
  std::string out = run.err;  // message(NOTICE) writes there
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The seed this build folder keeps in its cache.
std::string build_seed() {
  const std::string cache = read_text(build_path("CMakeCache.txt"));
  const std::string key = "QV_BUILD_SEED:INTERNAL=";
  const auto at = cache.find(key);
  if (at == std::string::npos) return {};
  return cache.substr(at + key.size(), cache.find('\n', at) - at - key.size());
}

TEST(BuildIdentity, ChangesWithTheVersionAndTheFolder) {
  EXPECT_NE(identity("5eed", "0.1.3"), identity("5eed", "0.1.4"));
  EXPECT_NE(identity("5eed", "0.1.3"), identity("f01d", "0.1.3"));
  EXPECT_EQ(identity("5eed", "0.1.3"), identity("5eed", "0.1.3"));
  EXPECT_EQ(identity("5eed", "0.1.3").size(), 32u);

  // What this build's program and modules carry follows that rule.
  const std::string seed = build_seed();
  ASSERT_FALSE(seed.empty());
  std::string carried;
  for (unsigned char c : build_identity()) carried += fmt::format("{:02x}", c);
  EXPECT_EQ(carried, identity(seed, build::kVersion));
}

}  // namespace
}  // namespace qv::test
