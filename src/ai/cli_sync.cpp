#include "ai/cli.h"

namespace qv::ai {

Result<void> sync_cli() { return fail("not built yet: model-configuration sync"); }

}  // namespace qv::ai
