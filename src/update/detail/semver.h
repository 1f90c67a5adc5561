#pragma once
// Semantic versions (SemVer 2.0.0) and their precedence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::update::detail {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers
};

// Strict parse: three numeric parts without leading zeros, an optional
// pre-release after "-" and optional build metadata after "+".
std::optional<Version> parse_version(std::string_view text);

// Negative, zero or positive. SemVer precedence, then build metadata as a last
// key: none is lower than some, and two sets compare identifier by identifier
// like pre-releases.
int compare(const Version& a, const Version& b);

}  // namespace qv::update::detail
