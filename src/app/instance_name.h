#pragma once
// The bus name the running graphical instance leaves in its folder's name file,
// read by a later start that asks it for its settings window.

#include <string>
#include <string_view>

namespace qv::app {

// The name in the name file's `bytes` when they are exactly a unique
// connection name of the session bus (":1.42"), which is all the running
// instance writes; else empty. Anything else there (a well-known name, say)
// would send the call to some other program.
std::string instance_holder(std::string_view bytes);

}  // namespace qv::app
