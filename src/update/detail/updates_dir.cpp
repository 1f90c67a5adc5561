/*
 * Finds the update folder and makes sure on each call that it exists, so a caller can use the path
 * without creating it first; without a config directory it fails before creating anything.
 */
#include "update/detail/updates_dir.h"

#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "settings/settings.h"

namespace qv::update::detail {
namespace fs = std::filesystem;

Result<fs::path> updates_dir() {
  const auto base = settings::config_dir();
  if (!base) return fail("找不到用户目录");
  const fs::path dir = *base / "quorvane" / "updates";
  if (auto made = files::make_private_dir(dir); !made)
    return fail(fmt::format("创建不了更新目录：{}", made.error().message()));
  return dir;
}

}  // namespace qv::update::detail
