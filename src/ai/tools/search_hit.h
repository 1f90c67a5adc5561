#pragma once
// One web or note search hit, as the searches read it from the gateway's reply.

#include <optional>
#include <string>

namespace qv::ai::tools {

struct SearchHit {
  std::string title;
  std::string snippet;
  std::string domain;                  // web hits only
  std::optional<std::string> url;      // web hits only
  std::optional<std::string> note_id;  // note hits only

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

}  // namespace qv::ai::tools
