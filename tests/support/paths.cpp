/*
 * Puts a relative path behind a folder that the build defines as a macro; an empty one gives the
 * folder without a trailing slash.
 */
#include "support/paths.h"

namespace qv::test {
namespace {

std::string under(std::string folder, std::string_view relative) {
  if (!relative.empty()) folder.append("/").append(relative);
  return folder;
}

}  // namespace

std::string source_path(std::string_view relative) { return under(QV_SOURCE_DIR, relative); }
std::string build_path(std::string_view relative) { return under(QV_BINARY_DIR, relative); }
std::string models_source_dir() { return QV_MODELS_SOURCE_DIR; }

}  // namespace qv::test
