#include "ai/cli.h"

namespace qv::ai {

Result<void> models_cli(std::optional<std::string>) { return fail("not built yet: AI models"); }
Result<void> explain_cli(std::string) { return fail("not built yet: AI explanation"); }
Result<void> search_check_cli(std::string, std::uint64_t) { return fail("not built yet: AI search"); }

}  // namespace qv::ai
