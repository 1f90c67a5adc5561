#include "ai/url/whatwg.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::ai::url {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}
bool slash(char c) { return c == '/' || c == '\\'; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Percent-encode sets of the standard, as byte predicates. Bytes above 0x7E
// (every byte of a non-ASCII code point) are in all of them.
bool in_c0_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
bool in_path_set(unsigned char b) {
  if (in_c0_set(b)) return true;
  switch (b) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '^':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}
bool in_userinfo_set(unsigned char b) {
  if (in_path_set(b)) return true;
  switch (b) {
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

template <class Pred>
void percent_encode_into(std::string& out, std::string_view s, Pred in_set) {
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if (in_set(b))
      out += fmt::format("%{:02X}", b);
    else
      out += ch;
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// --- IPv6 ---

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> addr{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && p < in.size() && is_ascii_hex(in[p])) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          unsigned n = static_cast<unsigned>(in[p] - '0');
          if (!ipv4_piece)
            ipv4_piece = n;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + n;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        addr[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(addr[static_cast<std::size_t>(piece)] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    addr[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(addr[static_cast<std::size_t>(piece)], addr[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return addr;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[static_cast<std::size_t>(i)]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- IPv4 ---

// One dotted part: decimal, octal with a leading 0, hex with 0x. Values past
// 2^32 are capped, which every caller rejects.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (radix == 16 && is_ascii_hex(c))
      d = static_cast<unsigned>(hex_value(c));
    else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix)
      d = static_cast<unsigned>(c - '0');
    else
      return std::nullopt;
    v = v * radix + d;
    if (v > (std::uint64_t{1} << 33)) v = std::uint64_t{1} << 33;
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF,
                     ipv4 & 0xFF);
}

// --- domains ---

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Non-transitional UTS #46 with bidi and joiner checks; no STD3 rules.
  static UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                           UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                       &status);
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // Hyphen placement and DNS lengths are not checked for URLs.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

bool forbidden_domain_byte(unsigned char b) {
  if (b <= 0x20 || b == 0x7F) return true;
  switch (b) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> parse_host(std::string_view in) {
  if (in.empty()) return std::nullopt;
  if (in.front() == '[') {
    if (in.back() != ']') return std::nullopt;
    auto a = parse_ipv6(in.substr(1, in.size() - 2));
    if (!a) return std::nullopt;
    return serialize_ipv6(*a);
  }
  std::string domain = text::to_valid_utf8(percent_decode(in));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

}  // namespace

std::string Url::path_text() const {
  std::string out;
  for (const auto& seg : path) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

std::string Url::without_query() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  out += path_text();
  return out;
}

std::optional<Url> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : text::to_valid_utf8(raw))
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view s = input;

  Url url;
  if (s.empty() || !is_ascii_alpha(s[0])) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size() &&
         (is_ascii_alpha(s[i]) || is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    url.scheme += ascii_lower(s[i++]);
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  ++i;
  while (i < s.size() && slash(s[i])) ++i;

  std::size_t auth_end = i;
  while (auth_end < s.size() && !slash(s[auth_end]) && s[auth_end] != '?' && s[auth_end] != '#') ++auth_end;
  std::string_view authority = s.substr(i, auth_end - i);
  std::string_view hostport = authority;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    if (hostport.empty()) return std::nullopt;
    auto colon = userinfo.find(':');
    percent_encode_into(url.username, userinfo.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos)
      percent_encode_into(url.password, userinfo.substr(colon + 1), in_userinfo_set);
  }

  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t k = 0; k < hostport.size(); ++k) {
    if (hostport[k] == '[')
      in_brackets = true;
    else if (hostport[k] == ']')
      in_brackets = false;
    else if (hostport[k] == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  auto host = parse_host(hostport.substr(0, colon));
  if (!host) return std::nullopt;
  url.host = *host;
  if (colon != std::string_view::npos) {
    std::string_view port = hostport.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
    std::uint32_t default_port = url.scheme == "http" ? 80 : 443;
    if (!port.empty() && value != default_port) url.port = static_cast<std::uint16_t>(value);
  }

  std::string_view rest = s.substr(auth_end);
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.empty()) rest.remove_prefix(1);  // the slash that starts the path

  std::string buffer;
  for (std::size_t k = 0;; ++k) {
    bool end = k >= rest.size();
    if (end || slash(rest[k])) {
      if (double_dot(buffer)) {
        if (!url.path.empty()) url.path.pop_back();
        if (end) url.path.emplace_back();
      } else if (single_dot(buffer)) {
        if (end) url.path.emplace_back();
      } else {
        url.path.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      percent_encode_into(buffer, rest.substr(k, 1), in_path_set);
    }
  }
  return url;
}

}  // namespace qv::ai::url
