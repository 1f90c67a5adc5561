#include "settings_window/settings_window.h"

namespace qv::settings_window {

void open() {}

}  // namespace qv::settings_window
