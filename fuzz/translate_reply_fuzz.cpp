// The translation endpoint's replies under any status, and the choice of the
// target language for any text.
#include "fuzz.h"
#include "translate/translate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::translate;
  const auto [choice, body] = qv::fuzz::choose(qv::fuzz::text(data, size));
  (void)read_reply(choice & 1 ? 200 : 400 + choice, body);
  const std::string target = target_language(body, "zh", "en");
  qv::fuzz::expect(target == "zh" || target == "en", "the target is one of the two languages");
  (void)detect_language(count_letters(body));
  return 0;
}
