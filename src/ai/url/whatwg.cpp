#include "ai/url/whatwg.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::ai::url {
namespace {

using text::ascii_lower;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::is_ascii_hex;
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

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads an IPv6 address piece by piece. `compress` is the piece where "::"
// stood; the pieces read after it move to the end once the input is done.
struct Ipv6Parser {
  explicit Ipv6Parser(std::string_view input) : in(input) {}

  std::string_view in;
  Ipv6Address addr{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;

  char at(std::size_t i) const { return i < in.size() ? in[i] : '\0'; }
  std::uint16_t& current() { return addr[static_cast<std::size_t>(piece)]; }

  std::optional<Ipv6Address> run() {
    if (!leading_compress()) return std::nullopt;
    while (p < in.size()) {
      if (piece == 8) return std::nullopt;
      if (in[p] == ':') {
        if (compress) return std::nullopt;
        ++p;
        compress = ++piece;
        continue;
      }
      auto [value, length] = hex_piece();
      if (at(p) == '.') {
        if (length == 0 || !ipv4_tail(length)) return std::nullopt;
        break;
      }
      if (!piece_end()) return std::nullopt;
      current() = static_cast<std::uint16_t>(value);
      ++piece;
    }
    if (!place_compressed()) return std::nullopt;
    return addr;
  }

  // A leading ':' is only allowed as a whole "::".
  bool leading_compress() {
    if (at(p) != ':') return true;
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
    return true;
  }

  // Up to four hex digits; returns the value and how many digits were read.
  std::pair<unsigned, unsigned> hex_piece() {
    unsigned value = 0, length = 0;
    while (length < 4 && p < in.size() && is_ascii_hex(in[p])) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    return {value, length};
  }

  // After a piece comes either the end or ':' and another piece.
  bool piece_end() {
    if (at(p) == ':') {
      ++p;
      return p < in.size();
    }
    return p >= in.size();
  }

  // The last two pieces written as dotted IPv4, starting at the digits just
  // read as hex (`length` of them).
  bool ipv4_tail(unsigned length) {
    p -= length;
    if (piece > 6) return false;
    int numbers_seen = 0;
    while (p < in.size()) {
      if (numbers_seen > 0) {
        if (in[p] == '.' && numbers_seen < 4)
          ++p;
        else
          return false;
      }
      auto n = ipv4_tail_number();
      if (!n) return false;
      current() = static_cast<std::uint16_t>(current() * 0x100 + *n);
      ++numbers_seen;
      if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    return numbers_seen == 4;
  }

  // One decimal number of the IPv4 tail: no leading zeros, at most 255.
  std::optional<unsigned> ipv4_tail_number() {
    if (!is_ascii_digit(at(p))) return std::nullopt;
    std::optional<unsigned> number;
    while (is_ascii_digit(at(p))) {
      unsigned n = static_cast<unsigned>(in[p] - '0');
      if (!number)
        number = n;
      else if (*number == 0)
        return std::nullopt;
      else
        number = *number * 10 + n;
      if (*number > 255) return std::nullopt;
      ++p;
    }
    return number;
  }

  // Moves the pieces after "::" to the end, leaving zeros in between. Without
  // "::" all eight pieces must have been given.
  bool place_compressed() {
    if (!compress) return piece == 8;
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(current(), addr[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
    return true;
  }
};

std::optional<Ipv6Address> parse_ipv6(std::string_view in) { return Ipv6Parser(in).run(); }

std::string serialize_ipv6(const Ipv6Address& a) {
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

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string clean_input(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : text::to_valid_utf8(raw))
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  return input;
}

// Reads the scheme, lower-cased, and its ':'; returns where the rest starts.
// Only http and https are accepted.
std::optional<std::size_t> read_scheme(std::string_view s, Url& url) {
  if (s.empty() || !is_ascii_alpha(s[0])) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size() &&
         (is_ascii_alpha(s[i]) || is_ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    url.scheme += ascii_lower(s[i++]);
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  return i + 1;
}

// The authority runs to the first slash (either kind), '?' or '#'.
std::size_t authority_end(std::string_view s, std::size_t i) {
  while (i < s.size() && !slash(s[i]) && s[i] != '?' && s[i] != '#') ++i;
  return i;
}

// Takes user name and password from before the last '@' (earlier ones are
// encoded) and returns the host and port after it, which must not be empty.
std::optional<std::string_view> read_userinfo(std::string_view authority, Url& url) {
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return authority;
  std::string_view userinfo = authority.substr(0, at);
  std::string_view hostport = authority.substr(at + 1);
  if (hostport.empty()) return std::nullopt;
  auto colon = userinfo.find(':');
  percent_encode_into(url.username, userinfo.substr(0, colon), in_userinfo_set);
  if (colon != std::string_view::npos)
    percent_encode_into(url.password, userinfo.substr(colon + 1), in_userinfo_set);
  return hostport;
}

// The colon before the port: the first one outside an IPv6 literal's brackets.
std::size_t port_colon(std::string_view hostport) {
  bool in_brackets = false;
  for (std::size_t k = 0; k < hostport.size(); ++k) {
    if (hostport[k] == '[')
      in_brackets = true;
    else if (hostport[k] == ']')
      in_brackets = false;
    else if (hostport[k] == ':' && !in_brackets)
      return k;
  }
  return std::string_view::npos;
}

// Decimal digits only, at most 65535; an empty port or the scheme's default
// leaves `url.port` unset.
bool read_port(std::string_view port, Url& url) {
  std::uint32_t value = 0;
  for (char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  std::uint32_t default_port = url.scheme == "http" ? 80 : 443;
  if (!port.empty() && value != default_port) url.port = static_cast<std::uint16_t>(value);
  return true;
}

bool read_host_and_port(std::string_view hostport, Url& url) {
  auto colon = port_colon(hostport);
  auto host = parse_host(hostport.substr(0, colon));
  if (!host) return false;
  url.host = *host;
  return colon == std::string_view::npos || read_port(hostport.substr(colon + 1), url);
}

// Cuts the fragment (after the first '#') and then the query (after the first
// '?') off what follows the authority; returns the path part left.
std::string_view read_query_and_fragment(std::string_view rest, Url& url) {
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
  return rest;
}

// Splits the path on slashes (either kind), percent-encodes each segment and
// resolves "." and ".." as it goes; a trailing dot segment leaves an empty one.
void read_path(std::string_view rest, Url& url) {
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
  std::string input = clean_input(raw);
  std::string_view s = input;
  Url url;
  auto after_scheme = read_scheme(s, url);
  if (!after_scheme) return std::nullopt;
  std::size_t begin = *after_scheme;
  while (begin < s.size() && slash(s[begin])) ++begin;  // any number, either kind
  std::size_t end = authority_end(s, begin);
  auto hostport = read_userinfo(s.substr(begin, end - begin), url);
  if (!hostport || !read_host_and_port(*hostport, url)) return std::nullopt;
  read_path(read_query_and_fragment(s.substr(end), url), url);
  return url;
}

}  // namespace qv::ai::url
