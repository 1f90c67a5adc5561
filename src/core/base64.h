#pragma once
// Strict base64 decoding (RFC 4648). OpenSSL's decoder accepts white space,
// missing padding and stray bits, so keys, signatures and token payloads go
// through this one instead.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

enum class Base64 {
  Standard,     // "+/" with "=" padding to a multiple of four characters
  UrlUnpadded,  // "-_" without padding, as in JSON web tokens
};

// The decoded bytes, or none when `text` is not the canonical encoding: a
// character outside the alphabet, a length the alphabet's padding rule does
// not allow, or set bits after the last whole byte.
std::optional<std::string> base64_decode(std::string_view text, Base64 kind = Base64::Standard);

}  // namespace qv
