/*
 * Runs the entry between the start and the end of gtest's capture, so its output lands in the
 * result, not the log.
 */
#include "support/cli_run.h"

#include <gtest/gtest.h>

namespace qv::test {

CliRun run_entry_captured(const std::vector<std::string>& args, const app::Pause& pause) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CliRun r;
  r.status = app::run_entry(args, pause);
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

}  // namespace qv::test
