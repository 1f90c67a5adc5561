// The update module's one exported symbol: the table the program calls through.

#include "update/detail/module/native.h"

namespace qv::update::detail {
namespace {

const ModuleApi kApi{native::is_ed25519_point, native::ed25519_verify, native::sha256, native::extract_zip,
                     native::extract_tar_gz};

}  // namespace

const void* module_entry() { return &kApi; }

}  // namespace qv::update::detail
