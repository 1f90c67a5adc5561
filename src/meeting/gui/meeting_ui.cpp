#include "meeting/gui/meeting_ui.h"

namespace qv::meeting {

void init() {}
void toggle() {}

}  // namespace qv::meeting
