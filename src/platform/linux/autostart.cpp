#include "platform/linux/autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/files.h"

namespace qv::platform {
namespace fs = std::filesystem;

namespace {

// A quoted Exec argument: the quoting rule of the Desktop Entry Specification
// first, then the general string escapes on top of it, so that a reader that
// undoes both gets the path back.
std::string exec_argument(const std::string& path) {
  std::string quoted;
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  std::string out = "\"";
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<fs::path> autostart_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && *xdg)
    base = xdg;
  else if (const char* home = std::getenv("HOME"))
    base = fs::path(home) / ".config";
  else
    return std::nullopt;
  return base / "autostart" / "quorvane.desktop";
}

bool launch_at_login() {
  auto path = autostart_file();
  std::error_code ec;
  return path && fs::exists(fs::symlink_status(*path, ec));
}

std::string autostart_entry(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=QuorVane\n"
         "Exec=" +
         exec_argument(program.string()) +
         "\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<void> set_launch_at_login(bool enabled) {
  auto path = autostart_file();
  if (!path) return fail("找不到自启动目录");
  std::error_code ec;
  if (!enabled) {
    // unlink, not remove: a folder someone made at the name stays.
    (void)::unlink(path->c_str());
    return {};
  }
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  // Replaced whole: a link at the name is replaced, never written through.
  return files::write_atomic(*path, autostart_entry(program));
}

}  // namespace qv::platform
