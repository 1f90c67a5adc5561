// The configure-time check of the update key, run by cmake on the project's own
// check script.
#include <string>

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

}  // namespace
}  // namespace qv::test
