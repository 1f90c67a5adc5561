#pragma once
// Strict standard base64 (RFC 4648 alphabet with padding). OpenSSL's decoder
// accepts white space, missing padding and stray bits, so keys and signatures
// go through this one instead.

#include <optional>
#include <string>
#include <string_view>

namespace qv::update::detail {

// The decoded bytes, or none when `text` is not canonical base64: a length that
// is not a multiple of four, a character outside the alphabet, padding other
// than one or two final "=", or set bits after the last whole byte.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qv::update::detail
