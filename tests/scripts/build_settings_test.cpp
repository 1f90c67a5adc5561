// The service hosts and the update key differ between the tests' build and the
// walkthrough's (README): one source reads them, compiled on its own, so that
// switching between the two recompiles that file and nothing else.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

TEST(BuildSettings, OneSourceReadsTheHostsAndCompilesAlone) {
  std::set<std::string> readers;
  for (const char* folder : {"src", "tests", "bench", "fuzz"}) {
    for (const auto& e : fs::recursive_directory_iterator(source_path(folder))) {
      const auto ext = e.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      if (read_text(e.path()).find("#include \"build_config.h\"") != std::string::npos)
        readers.insert(fs::relative(e.path(), source_path()).string());
    }
  }
  EXPECT_EQ(readers, std::set<std::string>{"src/core/endpoints.cpp"});
  // In a unity build the engine's unit must leave it out.
  const fs::path unit = build_path("unity/qv_engine.cpp");
  if (fs::exists(unit)) {
    EXPECT_EQ(read_text(unit).find("src/core/endpoints.cpp"), std::string::npos);
  }
}

}  // namespace
}  // namespace qv::test
