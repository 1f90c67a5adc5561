#pragma once
// A module of another build, made by the test with the C compiler: it exports
// the entry point a slot looks for and carries an identity section, but not
// this build's identity. Its constructor, should it ever run, creates a file.

#include <filesystem>
#include <string>

namespace qv::test {

// Builds the shared object `out` exporting `entry`; loading it creates `mark`.
void build_foreign_module(const std::filesystem::path& out, const std::string& entry,
                          const std::filesystem::path& mark);

}  // namespace qv::test
