// Staging a downloaded package as the update does: the package file is always
// gone afterwards; a failure leaves no staging folder; a success names a
// program folder inside the staging folder that holds a non-empty program and
// the install marker, at most four levels down; and the installation itself
// is never touched. The first byte picks the manifest's file name.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "scratch.h"
#include "update/detail/staging.h"
#include "update/install.h"
#include "update/testing.h"

namespace fs = std::filesystem;

namespace {

// The static initialiser does its work on the first call alone, so the environment and the program
// path are set before any staging starts. Later inputs reuse the same installed folder, so a
// change made by one input would still show in the next.
const fs::path& install_dir() {
  static const fs::path dir = [] {
    const fs::path root = qv::fuzz::scratch();
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    const fs::path folder = root / "installed" / "quorvane";
    fs::create_directories(folder);
    std::ofstream(folder / "quorvane") << "old program";
    std::ofstream(folder / qv::update::kInstallMarker) << "";
    qv::update::testing::set_program_path(folder / "quorvane");
    return folder;
  }();
  return dir;
}

// A missing file reads as an empty string, so comparing with the old program's text catches a
// deleted program as well as a changed one.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::update;
  using qv::fuzz::expect;
  const fs::path& installed = install_dir();
  const auto [choice, bytes] = qv::fuzz::choose(qv::fuzz::text(data, size));
  const fs::path updates = qv::fuzz::scratch() / "config" / "quorvane" / "updates";
  const fs::path staging = updates / "staging";
  const fs::path package = updates / "package.bin";
  std::error_code ec;
  // A successful run leaves its staging folder behind; without this removal the next failing input
  // would be blamed for it.
  fs::remove_all(updates, ec);
  fs::create_directories(updates);
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // staging opens the package.
  std::ofstream(package, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  // The first two names have an accepted ending; the other two, a .tgz and a bare word without a
  // dot, must be refused whatever the bytes hold.
  const char* names[] = {"quorvane-0.2.0.zip", "quorvane-0.2.0.tar.gz", "quorvane.tgz", "zip"};
  const detail::StageLimits limits{64, 64 << 10, 160 << 10};
  const auto prepared = detail::stage_package(package, names[choice % 4], limits);

  // The link itself is looked at, not its target, so a dangling link left at this path still
  // counts as present.
  expect(!fs::exists(fs::symlink_status(package)), "the package is always deleted");
  for (const auto& entry : fs::directory_iterator(updates))
    expect(entry.path() == staging, "staging leaves nothing else in the updates folder");
  expect(read(installed / "quorvane") == "old program" && fs::is_regular_file(installed / kInstallMarker),
         "the installation is not touched");
  if (!prepared) {
    expect(!fs::exists(fs::symlink_status(staging)), "a failed staging leaves no staging folder");
    return 0;
  }
  expect(choice % 4 < 2, "only a .zip or .tar.gz name is staged");
  expect(prepared->cleanup == staging && prepared->destination == installed && prepared->exe == "quorvane" &&
             prepared->kind == "dir",
         "the prepared swap replaces the installed folder from the staging folder");
  // A purely textual comparison: staging/a/b gives "a/b", which counts as two levels, staging
  // itself gives ".", and a folder beside it gives a path starting with "..".
  const auto rel = prepared->source.lexically_relative(staging);
  expect(!rel.empty() && *rel.begin() != "..", "the new program folder lies in the staging folder");
  expect(rel == "." || std::distance(rel.begin(), rel.end()) <= 4, "the program is at most four levels down");
  const fs::path program = prepared->source / "quorvane";
  // The status is taken without following links, so a link to a regular file does not pass as the
  // program.
  expect(fs::is_regular_file(fs::symlink_status(program)) && fs::file_size(program) > 0,
         "the program is a non-empty plain file");
  expect(fs::is_regular_file(fs::symlink_status(prepared->source / kInstallMarker)),
         "the new program folder carries the install marker");
  return 0;
}
