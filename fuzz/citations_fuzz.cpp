// The citation projection of an answer, streaming and final, and the helpers
// that read chips, echoes and quoted passages.
#include <string>
#include <vector>

#include "explain_text/explain_text.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::explain_text;
  const auto [answer, other] = qv::fuzz::split(qv::fuzz::text(data, size));
  const std::vector<std::string> ids{"web:1", "note:ab12", "web:3"};
  for (bool streaming : {true, false}) {
    const Projected p = project(answer, ids, streaming);
    qv::fuzz::expect(p.cited.size() <= ids.size(), "only known sources are cited");
    for (std::size_t at = 0; at < p.display.size(); ++at) (void)chip_at(p.display, at);
    std::string labelled = p.display;
    strip_label(labelled);
  }
  (void)visible_answer(other, answer);
  (void)norm(answer);
  if (const auto range = locate_snippet(answer, other))
    qv::fuzz::expect(range->first <= range->second && range->second <= answer.size(),
                     "a passage lies in the body");
  return 0;
}
