// The download's reading of the server's Content-Length. A length is read only
// from a decimal number that fits 64 bits (a leading "+" and trailing blanks
// allowed), and it is that number; anything else gives none. The input is the
// header's value; a NUL splits off the header name as the server wrote it.
#include <cctype>
#include <optional>

#include "fuzz.h"
#include "update/detail/download.h"

namespace {

// The same rule, written out digit by digit.
std::optional<std::uint64_t> expected_length(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool names_content_length(std::string_view name) {
  constexpr std::string_view kName = "content-length";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [value, name] = qv::fuzz::split(qv::fuzz::text(data, size));
  if (name.empty()) name = "Content-Length";
  const qv::net::Headers headers{{"Date", "x"}, {std::string(name), std::string(value)}};
  const auto length = qv::update::detail::content_length(headers);
  if (!names_content_length(name)) {
    qv::fuzz::expect(!length, "only Content-Length gives a length");
    return 0;
  }
  qv::fuzz::expect(length == expected_length(value),
                   "a length is the decimal number written, and nothing else");
  return 0;
}
