#pragma once
// Client of the maker's translation endpoint.

#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::translate {

// Translates `text` into the primary or the secondary language, chosen by the
// scripts of its letters. Errors are Chinese messages meant for the user.
Result<std::string> translate(std::string_view text, std::string_view primary, std::string_view secondary);

}  // namespace qv::translate
