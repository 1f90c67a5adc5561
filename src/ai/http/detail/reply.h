#pragma once
// How post_json reads the gateway's answer, apart from the transfer: an error
// status with its body, or the reply envelope of any other status. Both take
// the trimmed token as the one secret that must never reach the user.

#include <expected>
#include <string_view>

#include "ai/http/call_error.h"

namespace qv::ai::http::detail {

CallError from_status(long status, std::string_view body, std::string_view token);
std::expected<Json, CallError> from_envelope(std::string_view body, std::string_view token);

}  // namespace qv::ai::http::detail
