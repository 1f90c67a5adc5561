#include "meeting/gui/meeting_ui.h"

namespace qv::meeting {

void init() {}
void toggle() {}

namespace window {
void open(std::optional<std::string>) {}
}  // namespace window

}  // namespace qv::meeting
