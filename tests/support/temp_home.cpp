/*
 * Points HOME and XDG_CONFIG_HOME at a new folder for an object's lifetime, then puts the old
 * values back. The environment belongs to the whole process, so overlapping objects must be
 * destroyed in reverse order.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::test {
namespace fs = std::filesystem;
namespace {
std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
// A variable that was not set is removed again, not left empty.
void restore(const char* name, const std::optional<std::string>& v) {
  if (v)
    ::setenv(name, v->c_str(), 1);
  else
    ::unsetenv(name);
}
}  // namespace

TempHome::TempHome() : old_home_(getenv_opt("HOME")), old_xdg_(getenv_opt("XDG_CONFIG_HOME")) {
  std::string tmpl = (fs::temp_directory_path() / "qv-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  fs::create_directories(config());
  ::setenv("HOME", root_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
}

TempHome::~TempHome() {
  restore("HOME", old_home_);
  restore("XDG_CONFIG_HOME", old_xdg_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string read_text(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

}  // namespace qv::test
