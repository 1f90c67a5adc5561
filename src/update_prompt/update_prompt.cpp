#include "update_prompt/update_prompt.h"

namespace qv::update_prompt {

void show() {}
void start() {}

}  // namespace qv::update_prompt
