#pragma once
// What every fuzz target shares: the input as text, a way to split it, and the
// check that stops a run when a property the code promises does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace qv::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first NUL: two independent texts from one input.
inline std::pair<std::string_view, std::string_view> split(std::string_view in) {
  const auto at = in.find('\0');
  if (at == std::string_view::npos) return {in, {}};
  return {in.substr(0, at), in.substr(at + 1)};
}

// The first byte picks a variant; the rest is the input proper.
inline std::pair<std::uint8_t, std::string_view> choose(std::string_view in) {
  if (in.empty()) return {0, in};
  return {static_cast<std::uint8_t>(in.front()), in.substr(1)};
}

[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

inline void expect(bool holds, const char* what) {
  if (!holds) broken(what);
}

}  // namespace qv::fuzz
