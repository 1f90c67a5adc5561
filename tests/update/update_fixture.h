#pragma once
// Shared set-up of the update tests: a private home, the fake feed over plain
// http to 127.0.0.1, a signing key trusted in-process, a fresh update record,
// and packages made with the real zip and tar tools.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "fakes/update_feed.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/wait.h"
#include "update/install.h"
#include "update/testing.h"
#include "update/update.h"

namespace qv::test {

// Runs `cmd` through the shell; fails the test when it fails.
inline void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Writes `files` (relative path to content) below `dir`.
inline void write_tree(const std::filesystem::path& dir, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) write_text(dir / name, content);
}

// Packs the top-level entries of `dir` into `out` with tar (gzip) or zip.
inline void pack(const std::filesystem::path& dir, const std::filesystem::path& out) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names += " " + quote(e.path().filename());
  if (out.string().ends_with(".zip"))
    sh("cd " + quote(dir) + " && zip -qry " + quote(out) + names);
  else
    sh("tar -czf " + quote(out) + " -C " + quote(dir) + names);
}

// The check's texts that name the build's own version.
inline std::string up_to_date_text() { return "已经是最新版本（" + std::string(update::kVersion) + "）。"; }
inline std::string nothing_published_text() {
  return "还没有发布可自动更新的版本。当前是 " + std::string(update::kVersion) + "。";
}

class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() : signer(home.root() / "keys") {
    update::testing::reset();
    fake.use_as_endpoints();
    Endpoints e = endpoints();
    e.update_public_key = signer.public_key();
    set_endpoints(e);
  }
  ~UpdateTest() override { update::testing::reset(); }

  std::string feed() const { return fake.url() + kFeedFolder + "/latest.json"; }

  // A small release of `version` whose package is a few plain bytes.
  static Release release(std::string version = newer_version()) {
    Release r;
    r.version = std::move(version);
    r.package = "package";
    return r;
  }

  // An installation that may replace itself, home/apps/quorvane, taken as the
  // running program's folder; answers the folder.
  std::filesystem::path own_install() {
    const auto dir = home.root() / "apps" / "quorvane";
    write_tree(dir, {{"quorvane", "old"}, {std::string(update::kInstallMarker), ""}});
    update::testing::set_program_path(dir / "quorvane");
    return dir;
  }

  TempHome home;
  ScopedEnv allow_http{"QV_UPDATE_ALLOW_HTTP", "1"};
  ScopedEnv no_feed{"QV_UPDATE_FEED", std::nullopt};
  ScopedEnv enabled{"QV_UPDATE_DISABLE", std::nullopt};
  FakeServices fake;
  UpdateSigner signer;
};

}  // namespace qv::test
