/*
 * Gives check_cli a fixed error result and begin_check an empty body.
 */
#include "update/update.h"

namespace qv::update {

Result<void> check_cli() { return fail("not built yet: self-update"); }
void begin_check() {}

}  // namespace qv::update
