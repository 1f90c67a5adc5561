#pragma once
// Runs a program to its end with its output captured through files in a folder.

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

struct ProgramRun {
  int status = -1;  // -1: it could not start or did not exit normally
  std::string out, err;
};

// `dir` receives the files "out" and "err"; the environment is the test's own.
// The program starts in `cwd` when one is given, else in the test's folder.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& dir, const std::filesystem::path& cwd = {});

}  // namespace qv::test
