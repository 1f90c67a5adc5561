// What an update left behind, cleared at the next start.

#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>
#include <system_error>

#include "core/fd.h"
#include "core/files.h"
#include "settings/settings.h"
#include "update/install.h"
#include "update/update.h"

namespace qv::update {
namespace fs = std::filesystem;

void clean_up_leftovers() {
  const auto base = settings::config_dir();
  if (!base) return;
  const fs::path app = *base / "quorvane", updates = app / "updates";
  files::narrow(app / "update.log");
  const UniqueFd dir(::open(updates.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // No folder, a link in its place, or a swap still at work.
  if (!dir || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return;
  files::narrow(updates);
  std::error_code ec;
  // A link at any of these names goes itself; what it names stays.
  for (const char* name : {"download.partial", "package.bin", "staging", "apply.sh"})
    fs::remove_all(updates / name, ec);
  if (const auto target = install_target()) {
    fs::path incoming = target->path;
    incoming += ".incoming";
    fs::remove_all(incoming, ec);
  }
}

}  // namespace qv::update
