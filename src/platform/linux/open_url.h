#pragma once
// Opening web pages and folders with the desktop's opener (xdg-open). The opener
// is started with an argument vector, never through a shell, and left running;
// its exit is collected in the background. Failures are swallowed.

#include <string_view>

namespace qv::platform {

// Opens an http or https address; any other address, or one holding a NUL,
// line feed or carriage return, does nothing.
void open_http_url(std::string_view url);

// Shows `path` in the file manager, unchecked.
void reveal_in_file_manager(std::string_view path);

// The check open_http_url applies: scheme http:// or https:// (ASCII letter case
// ignored), no NUL, line feed or carriage return.
bool is_openable_http_url(std::string_view url);

}  // namespace qv::platform
