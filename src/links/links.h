#pragma once
// Finds the web addresses in a selected text, so the selection toolbar offers
// its clip button only when there is something to clip. Full http(s) addresses
// are taken as written; bare hosts with a path or a "www." prefix get
// "https://" in front. Chinese characters and punctuation end an address just
// like white space does. Pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace qv::links {

inline constexpr std::size_t kMaxLinks = 10;

// At most ten addresses, in order of first appearance, each once.
std::vector<std::string> find_links(std::string_view text);

// A dotted host name of ASCII letters, digits and "-" whose last label is at
// least two letters, or "localhost"; a user part before "@" and a port after
// ":" are ignored.
bool looks_like_host(std::string_view text);

}  // namespace qv::links
