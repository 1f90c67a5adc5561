#include "app/instance_name.h"

#include <algorithm>

#include "core/text.h"

namespace qv::app {

std::string instance_holder(std::string_view bytes) {
  // The bus's own limits: at most 255 bytes, and after the colon two or more
  // non-empty elements of letters, digits, "_" and "-", joined by dots.
  constexpr std::size_t kMaxName = 255;
  if (bytes.size() > kMaxName || !bytes.starts_with(':')) return {};
  std::size_t elements = 0;
  for (std::string_view rest = bytes.substr(1);;) {
    const std::string_view element = rest.substr(0, rest.find('.'));
    if (element.empty() || !std::ranges::all_of(element, [](char c) {
          return text::is_ascii_alpha(c) || text::is_ascii_digit(c) || c == '_' || c == '-';
        }))
      return {};
    ++elements;
    if (element.size() == rest.size()) break;
    rest.remove_prefix(element.size() + 1);
  }
  return elements >= 2 ? std::string(bytes) : std::string();
}

}  // namespace qv::app
