/*
 * Parses version strings strictly and orders them. parse_version cuts the text from the back,
 * build metadata first, then the pre-release, then the three numbers, and gives nothing at the
 * first part that breaks the rules. compare goes through the same parts from the front and stops
 * at the first difference; both lists of identifiers share compare_ids.
 */
#include "update/detail/semver.h"

#include <algorithm>
#include <charconv>

namespace qv::update::detail {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports a number past 64 bits, such as 18446744073709551616, as an error, so it is
  // refused and not wrapped.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers; numeric ones in a pre-release have no leading zeros.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // An empty identifier fails here, which covers an empty list, "a..b" and a trailing dot.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
    if (pre_release && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

int compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]), bn = is_digits(b[i]);
    if (an && bn) {
      // Equal-length digit strings order as numbers; build metadata may carry leading zeros.
      const auto a_trim = a[i].find_first_not_of('0'), b_trim = b[i].find_first_not_of('0');
      // An all-zero string trims to nothing, so "0" and "00" are equal. With the zeros gone the
      // longer string is the larger number, 9 before 10, and no count of digits can overflow.
      const std::string_view x = a_trim == std::string::npos ? "" : std::string_view(a[i]).substr(a_trim);
      const std::string_view y = b_trim == std::string::npos ? "" : std::string_view(b[i]).substr(b_trim);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0) return c;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers are lower than alphanumeric ones
    } else if (int c = a[i].compare(b[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // With every shared identifier equal the shorter list is lower: rc before rc.1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view core = text;
  // The plus goes first because build metadata may hold a dash: cutting 1.2.3+a-b at the dash
  // would take b for a pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(core.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(core.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release ranks above its own pre-releases: 1.0.0 comes after 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_ids(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_ids(a.build, b.build);
}

}  // namespace qv::update::detail
