#pragma once
// A parser for http and https URLs that follows the WHATWG URL standard:
// tabs and newlines dropped, backslashes read as slashes, hosts lower-cased
// and mapped through IDNA, IPv4 and IPv6 hosts canonicalised, default ports
// dropped, dot segments resolved and the path percent-encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ai::url {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::string password;
  std::string host;                   // domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  std::vector<std::string> path;      // percent-encoded segments
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // "/" followed by the segments joined with "/".
  std::string path_text() const;
  // The serialised URL without query and fragment.
  std::string without_query() const;
};

// Parses an absolute http(s) URL; nothing for any other scheme or a parse failure.
std::optional<Url> parse(std::string_view input);

}  // namespace qv::ai::url
