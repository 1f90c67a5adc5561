// Compiled by the build's tests, not linked: a Result dropped without a word
// must not compile under -Werror=unused-result, a `(void)` drop must.
#include "core/error.h"

qv::Result<int> make();
qv::Result<void> check();

void drop() {
#ifdef QV_DROP_SILENTLY
  make();
  check();
#else
  (void)make();  // the caller has nothing to do with a failure here
  (void)check();
#endif
}
