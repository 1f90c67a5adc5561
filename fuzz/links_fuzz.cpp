// Link finding in selected text.
#include "fuzz.h"
#include "links/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv::fuzz::text(data, size);
  for (const auto& link : qv::links::find_links(text))
    qv::fuzz::expect(!link.empty(), "a link is never empty");
  (void)qv::links::looks_like_host(text);
  return 0;
}
