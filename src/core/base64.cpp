/*
 * Decodes base64 through lookup tables built at compile time, one per alphabet, in which -1 marks
 * a character to reject. Six bits enter per character and a byte leaves whenever eight are held;
 * empty text gives an empty string.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace qv {
namespace {

using Table = std::array<int, 256>;

constexpr Table decode_table(std::string_view last_two) {
  constexpr std::string_view kFirst62 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  Table t{};
  t.fill(-1);
  for (std::size_t i = 0; i < kFirst62.size(); ++i)
    t[static_cast<unsigned char>(kFirst62[i])] = static_cast<int>(i);
  t[static_cast<unsigned char>(last_two[0])] = 62;
  t[static_cast<unsigned char>(last_two[1])] = 63;
  return t;
}
constexpr Table kStandard = decode_table("+/");
constexpr Table kUrl = decode_table("-_");

}  // namespace

std::optional<std::string> base64_decode(std::string_view text, Base64 kind) {
  const Table& table = kind == Base64::Standard ? kStandard : kUrl;
  if (kind == Base64::Standard) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two "=" come off; a third stays and is rejected by the table.
    for (int pad = 0; pad < 2 && text.ends_with('='); ++pad) text.remove_suffix(1);
  }
  // One character alone carries six bits, less than a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;  // also a "=" before the end
    // Old bits may shift out at the top: at most twelve are still needed.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // "QQ==" leaves four zero bits and gives "A"; "QR==" leaves 0001 and is refused.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace qv
