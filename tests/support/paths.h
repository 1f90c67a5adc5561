#pragma once
// Where the checkout, the build and the OCR models lie. Only paths.cpp knows,
// so that no other test file changes when the checkout moves: a build in a
// new folder finds every other test object in the compiler cache.

#include <string>
#include <string_view>

namespace qv::test {

// `relative` under the checkout or the build folder ("" for the folder itself).
std::string source_path(std::string_view relative = {});
std::string build_path(std::string_view relative = {});
std::string models_source_dir();

}  // namespace qv::test
