#pragma once
// The autostart entry that starts the program at login:
// <XDG_CONFIG_HOME or $HOME/.config>/autostart/quorvane.desktop.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace qv::platform {

// XDG_CONFIG_HOME when set and not empty, else HOME (even empty) joined with
// .config; none with neither set. Unlike config_dir, an empty HOME counts.
std::optional<std::filesystem::path> autostart_file();

// True when anything exists at the entry path.
bool launch_at_login();

// Writes the entry for the running program, or removes it (ignoring failures).
// Errors are texts meant for the user.
Result<void> set_launch_at_login(bool enabled);

// The entry's text for a program at `program`.
std::string autostart_entry(const std::filesystem::path& program);

}  // namespace qv::platform
