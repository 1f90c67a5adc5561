// The update module's one exported symbol: the table the program calls through.

#include "update/detail/module/native.h"

namespace {

namespace native = qv::update::detail::native;

const qv::update::detail::ModuleApi kApi{native::is_ed25519_point, native::ed25519_verify, native::sha256,
                                         native::extract_zip, native::extract_tar_gz};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* qv_update_module() { return &kApi; }
