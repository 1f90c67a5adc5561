#include "meeting/meeting.h"

namespace qv::meeting {

Result<void> record_cli(std::uint64_t) { return fail("not built yet: meeting recording"); }
Result<void> upload_cli(std::string, std::optional<std::string>) { return fail("not built yet: meeting upload"); }

namespace store {
void recover_interrupted() {}
}  // namespace store

}  // namespace qv::meeting
