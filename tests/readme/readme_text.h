#pragma once
// The README's sections, for tests that hold the README to the program.

#include <string>

#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::test {

// The section under "## <title>" up to the next such heading; empty when missing.
inline std::string readme_section(const std::string& title) {
  const std::string readme = read_text(source_path("README.md"));
  const std::string heading = "\n## " + title + "\n";
  const auto begin = readme.find(heading);
  if (begin == std::string::npos) return {};
  const auto end = readme.find("\n## ", begin + heading.size());
  return readme.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace qv::test
