/*
 * Decodes base64 text in one pass, turning each character into six bits through a lookup table
 * built at compile time and emitting three bytes per four characters.
 */
#include "update/detail/base64.h"

#include <array>
#include <cstdint>

namespace qv::update::detail {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kTable = decode_table();

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The length is a non-zero multiple of four here, so reading the second-last character stays in
  // range.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const int v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;  // also a "=" before the end
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    // Four characters fill 24 bits: "TWFu" gives 19, 22, 5, 46, which is 0x4D616E, or "Man".
    if (i % 4 == 3) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
    }
  }
  if (pad == 1) {  // 18 bits: two bytes and two spare bits
    if (bits & 0x3) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  } else if (pad == 2) {  // 12 bits: one byte and four spare bits
    // "TQ==" leaves 0x4D0 and yields "M"; "TR==" leaves 0x4D1 and is refused.
    if (bits & 0xF) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 4));
  }
  return out;
}

}  // namespace qv::update::detail
