#pragma once
// Client of the maker's note service (Tovix).

#include <string_view>

#include "core/error.h"

namespace qv::tovix {

Result<void> verify_token(std::string_view token);
Result<void> clip_link(std::string_view token, std::string_view url);

}  // namespace qv::tovix
