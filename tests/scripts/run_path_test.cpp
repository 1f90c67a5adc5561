// The run paths of every program and module, as built, as installed with
// cmake --install and as packaged by scripts/package: an empty entry means the
// current folder, and a relative one a folder below it, so that a library
// planted where the user starts the program would run its code. A library
// planted there under the name of every needed library is never loaded.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/update_feed.h"
#include "ocr/detail/model_files.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

// What a planted library does when it is loaded.
constexpr int kPlantedStatus = 42;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Standard output of a shell command; fails the test when the command fails.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << cmd;
    return out;
  }
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << cmd;
  return out;
}

bool is_elf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  return in && std::string_view(magic, 4) ==
                   "\x7f"
                   "ELF";
}

// The ELF files below `root`, links left out.
std::vector<fs::path> elf_files(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink() && is_elf(e.path())) found.push_back(e.path());
  return found;
}

// The values readelf -d prints in brackets after `label`, one per line.
std::vector<std::string> dynamic_values(const fs::path& elf, const std::string& label) {
  std::vector<std::string> values;
  const std::string text = capture("readelf -d " + quote(elf));
  for (auto at = text.find(label + ": ["); at != std::string::npos; at = text.find(label + ": [", at + 1)) {
    const auto begin = at + label.size() + 3;
    values.push_back(text.substr(begin, text.find(']', begin) - begin));
  }
  return values;
}

// Every entry of the run path (and of an old-style rpath).
std::vector<std::string> run_path_entries(const fs::path& elf) {
  std::vector<std::string> entries;
  for (const char* label : {"Library runpath", "Library rpath"}) {
    for (const std::string& list : dynamic_values(elf, label)) {
      for (std::size_t at = 0;;) {
        const auto colon = list.find(':', at);
        entries.push_back(list.substr(at, colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
      }
    }
  }
  return entries;
}

bool names_a_fixed_folder(const std::string& entry) {
  return entry.starts_with('/') || entry == "$ORIGIN" || entry.starts_with("$ORIGIN/") ||
         entry == "${ORIGIN}" || entry.starts_with("${ORIGIN}/");
}

class RunPaths : public ::testing::Test {
 protected:
  RunPaths() : signer(home.root() / "keys") {
    // A library whose code, once loaded, ends the process with a marked status.
    write_text(home.root() / "planted.c",
               "#include <unistd.h>\n"
               "__attribute__((constructor)) static void planted(void) { _exit(" +
                   std::to_string(kPlantedStatus) + "); }\n");
    capture("gcc -shared -fPIC -o " + quote(home.root() / "planted.so") + " " +
            quote(home.root() / "planted.c"));
    // Model files that are there but not models: the OCR module loads, then fails.
    const auto models = home.root() / "models";
    const ocr::ModelFiles files = ocr::model_files(models);
    for (const fs::path& f : {files.detection, files.classification, files.recognition}) write_text(f, "");
    Release release;
    release.package = "package";
    publish(fake, signed_manifest(signer, release).dump(), release);
  }

  // Every run-path entry of every ELF file below `root` names a fixed folder.
  void expect_fixed_run_paths(const fs::path& root) {
    const auto files = elf_files(root);
    EXPECT_FALSE(files.empty()) << root;
    for (const fs::path& f : files) {
      for (const std::string& entry : run_path_entries(f))
        EXPECT_TRUE(names_a_fixed_folder(entry)) << f << " has the run-path entry \"" << entry << "\"";
    }
  }

  // Runs `program` with subcommands that load each module, from a clean folder
  // and from one where every library that the program or a module below
  // `root` needs is planted: both runs must end alike.
  void expect_planted_libraries_ignored(const fs::path& root, const fs::path& program) {
    const fs::path clean = home.root() / "clean", planted = home.root() / "planted";
    fs::remove_all(planted);
    fs::create_directories(clean);
    fs::create_directories(planted);
    std::set<std::string> names;
    std::vector<fs::path> loaded = {program};
    for (const fs::path& f : elf_files(root)) {
      const std::string file = f.filename().string();
      if (file.starts_with("libquorvane-") && file.ends_with(".so")) loaded.push_back(f);
    }
    EXPECT_EQ(loaded.size(), 4u) << "the program and its three modules";
    for (const fs::path& f : loaded)
      for (const std::string& name : dynamic_values(f, "Shared library")) names.insert(name);
    ASSERT_TRUE(names.contains("libxdo.so.3"));
    for (const std::string& name : names) fs::copy_file(home.root() / "planted.so", planted / name);

    ScopedEnv models("QV_MODELS_DIR", (home.root() / "models").string());
    ScopedEnv feed("QV_UPDATE_FEED", fake.url() + kFeedFolder + "/latest.json");
    ScopedEnv http("QV_UPDATE_ALLOW_HTTP", "1");
    const std::vector<std::vector<std::string>> runs = {
        {"ocr", (home.root() / "image.png").string()},  // the OCR module
        {"update-check"},                               // the network and update modules
    };
    for (const auto& args : runs) {
      SCOPED_TRACE(args[0]);
      const ProgramRun expected = run_program(program.string(), args, home.root(), clean);
      const ProgramRun got = run_program(program.string(), args, home.root(), planted);
      EXPECT_NE(got.status, kPlantedStatus) << "a planted library ran: " << got.err;
      EXPECT_EQ(got.status, expected.status);
      EXPECT_EQ(got.out, expected.out);
      EXPECT_EQ(got.err, expected.err);
    }
  }

  TempHome home;
  FakeServices fake;
  UpdateSigner signer;
};

TEST_F(RunPaths, NoProgramOrModuleLoadsFromTheCurrentFolder) {
  const fs::path build = build_path();
  {
    SCOPED_TRACE("the build tree");
    expect_fixed_run_paths(build);
    expect_planted_libraries_ignored(build, build / "src" / "quorvane");
  }
  const fs::path prefix = home.root() / "prefix";
  {
    SCOPED_TRACE("cmake --install");
    capture("cmake --install " + quote(build) + " --prefix " + quote(prefix) + " >/dev/null");
    expect_fixed_run_paths(prefix);
    expect_planted_libraries_ignored(prefix, prefix / "bin" / "quorvane");
  }
  {
    SCOPED_TRACE("scripts/package");
    const fs::path dist = home.root() / "dist", unpacked = home.root() / "unpacked";
    // A build that trusts a test key and calls no real hosts is packaged for tests only.
    std::string package =
        capture(source_path("scripts/package") + " --for-tests " + quote(build) + " " + quote(dist));
    while (!package.empty() && package.back() == '\n') package.pop_back();
    ASSERT_FALSE(package.empty()) << "scripts/package made nothing (it needs a build configured with a key)";
    fs::create_directories(unpacked);
    capture("tar -xzf " + quote(package) + " -C " + quote(unpacked));
    expect_fixed_run_paths(unpacked);
    expect_planted_libraries_ignored(unpacked, unpacked / "quorvane" / "quorvane");
  }
}

}  // namespace
}  // namespace qv::test
