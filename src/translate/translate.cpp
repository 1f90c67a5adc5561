#include "translate/translate.h"

namespace qv::translate {

Result<std::string> translate(std::string_view, std::string_view, std::string_view) {
  return fail("not built yet: translation");
}

}  // namespace qv::translate
