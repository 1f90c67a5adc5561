#include "tovix/tovix.h"

namespace qv::tovix {

Result<void> verify_token(std::string_view) { return fail("not built yet: note service"); }
Result<void> clip_link(std::string_view, std::string_view) { return fail("not built yet: note service"); }

}  // namespace qv::tovix
