// The two ways this build leaves the build folder, with the real tools:
// `cmake --install` into a prefix of its own, and scripts/package, which must
// read the build without changing it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

// Installs and packages the real build, then checks what lands on disk, that the installed program
// reads an image, and that the README's commands work as written. Packaging is bracketed by two
// snapshots of the build folder, and the README tests cut their shell blocks out of the text and
// run them in a temporary home. Paths reach the shell inside single quotes, so none of them may
// hold a single quote itself.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Renders `text` black on white, as a user's screenshot would show it.
void render(const fs::path& out, const std::string& text) {
  // `text` stands inside single quotes in the shell command, so it must hold none. A failed
  // assertion here returns from this helper only; the calling test goes on with the failure
  // recorded.
  const std::string cmd =
      "convert -background white -fill black -font Noto-Sans-CJK-SC -pointsize 48 label:'" + text +
      "' -bordercolor white -border 40 " + quote(out);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(Install, PrefixHoldsOnlyTheProgramInBinAndTheInstalledProgramReadsImages) {
  TempHome home;
  const fs::path prefix = home.root() / "prefix";
  const auto installed = run_program(
      "/usr/bin/env", {"cmake", "--install", build_path(), "--prefix", prefix.string()}, home.root());
  ASSERT_EQ(installed.status, 0) << installed.err;

  // The whole set is compared, so a library or helper that strays into bin/ fails as surely as a
  // missing program.
  std::set<std::string> in_bin;
  for (const auto& e : fs::directory_iterator(prefix / "bin")) in_bin.insert(e.path().filename().string());
  EXPECT_EQ(in_bin, std::set<std::string>{"quorvane"});
  const fs::path models = prefix / "share" / "quorvane" / "models";
  for (const auto& m : fs::directory_iterator(models_source_dir()))
    EXPECT_TRUE(fs::is_regular_file(models / m.path().filename())) << m.path().filename();

  // The variable could point the program at the source models and hide a broken install, so it is
  // taken away before the program runs.
  ScopedEnv no_models("QV_MODELS_DIR", std::nullopt);
  const fs::path image = home.root() / "prefix.png";
  render(image, "Installed Prefix");
  const std::string program = (prefix / "bin" / "quorvane").string();
  {
    SCOPED_TRACE("the models under share/");
    const auto r = run_program(program, {"ocr", image.string()}, home.root());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Installed Prefix"), std::string::npos) << r.out;
  }
  {
    SCOPED_TRACE("a models folder beside the program comes first");
    // The new folder is empty, so the run can only fail if the program prefers it to the good
    // models under share/; the error must name it. This block comes second because it spoils the
    // prefix for ordinary use.
    fs::create_directory(prefix / "bin" / "models");
    const auto r = run_program(program, {"ocr", image.string()}, home.root());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("（" + (prefix / "bin" / "models").string() + "）"), std::string::npos) << r.err;
  }
}

// Size and modification time of every file in the build folder, but for what
// the tests themselves write there while they run (ctest's records, pictures).
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> build_files() {
  const std::set<std::string> written_by_tests = {"Testing", "test-artifacts", "screenshots",
                                                  "settings_window_png", "gallery"};
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  const fs::path root = build_path();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    // Names are skipped at the top level only; a file called gallery deeper down is still
    // compared. For a skipped folder the recursion has to be switched off too, or its contents
    // would be recorded at the next depth.
    if (it.depth() == 0 && (written_by_tests.contains(rel.string()) || rel.extension() == ".png")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file() follows links, so without the first test a link would be recorded with the
    // size and time of its target.
    if (it->is_symlink() || !it->is_regular_file()) continue;
    files[rel.string()] = {it->file_size(), it->last_write_time()};
  }
  return files;
}

TEST(Package, LeavesTheBuildItReadsUnchanged) {
  TempHome home;
  const auto before = build_files();
  const fs::path dist = home.root() / "dist";
  // The tests' build: a test key and the default hosts, packed for tests only.
  const auto r =
      run_program(source_path("scripts/package"), {"--for-tests", build_path(), dist.string()}, home.root());
  ASSERT_EQ(r.status, 0) << r.err;
  // The script's first output line is the path of the package it made; the other tests here rely
  // on that as well.
  EXPECT_TRUE(fs::is_regular_file(r.out.substr(0, r.out.find('\n')))) << r.out;
  const auto after = build_files();
  // The loop finds files that are new or differ in size or time. It cannot see a deleted file,
  // which the comparison of the counts below catches: once every later file was there before,
  // equal counts mean that none is gone.
  for (const auto& [name, stat] : after) {
    const auto was = before.find(name);
    EXPECT_TRUE(was != before.end() && was->second == stat) << name << " was made or changed";
  }
  EXPECT_EQ(before.size(), after.size());
}

// The README's indented block of "Install and update" that holds `text`.
std::string readme_block(const std::string& text) {
  const std::string readme = read_text(source_path("README.md"));
  // The section keeps the newline before its heading, so the search for the next heading starts at
  // 1 to step over its own. Without the heading in the README, substr() throws std::out_of_range.
  const auto section = readme.substr(readme.find("\n## Install and update\n"));
  std::string block;
  std::istringstream lines(section.substr(0, section.find("\n## ", 1)));
  for (std::string line; std::getline(lines, line);) {
    // Blank lines neither join nor end a block: two indented commands with an empty line between
    // them come out as one block. Only an unindented line of text closes it, and the first closed
    // block that holds `text` is the answer.
    if (line.starts_with("    ")) {
      block += line.substr(4) + "\n";
    } else if (!line.empty()) {
      if (block.find(text) != std::string::npos) return block;
      block.clear();
    }
  }
  // A block that runs to the end of the section has no text after it to close it, so it is checked
  // here.
  return block.find(text) != std::string::npos ? block : std::string();
}

TEST(Package, MenuEntryAndUninstallOfAFolderInstallAsTheReadmeWritesThem) {
  TempHome home;
  const fs::path dist = home.root() / "dist";
  const auto made =
      run_program(source_path("scripts/package"), {"--for-tests", build_path(), dist.string()}, home.root());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string package = made.out.substr(0, made.out.find('\n'));
  const fs::path opt = home.root() / ".local" / "opt";
  fs::create_directories(opt);
  ASSERT_EQ(std::system(("tar -xzf " + quote(package) + " -C " + quote(opt)).c_str()), 0);

  const std::string menu = readme_block("> ~/.local/share/applications/quorvane.desktop");
  ASSERT_FALSE(menu.empty());
  // With set -e the first failing command ends the shell with its status; otherwise only the last
  // command's status would be seen.
  const auto written = run_program("/bin/bash", {"-c", "set -e\n" + menu}, home.root());
  ASSERT_EQ(written.status, 0) << written.err;
  const std::string entry = read_text(home.root() / ".local/share/applications/quorvane.desktop");
  const fs::path program = opt / "quorvane" / "quorvane";
  // A desktop entry does not expand ~, so the README's commands must have written the full path of
  // this home.
  EXPECT_NE(entry.find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=" + (opt / "quorvane" / "quorvane.png").string() + "\n"), std::string::npos)
      << entry;
  EXPECT_TRUE(fs::is_regular_file(opt / "quorvane" / "quorvane.png"));
  EXPECT_EQ(::access(program.c_str(), X_OK), 0);

  // The autostart entry as the program writes it: under $XDG_CONFIG_HOME, which
  // the test's home sets apart from ~/.config.
  const fs::path autostart = home.config() / "autostart" / "quorvane.desktop";
  // The program is never started in this test, so the entry is planted by hand to give the
  // uninstall something to remove.
  write_text(autostart, "[Desktop Entry]\n");
  const std::string uninstall = readme_block("rm -rf ~/.local/opt/quorvane");
  ASSERT_FALSE(uninstall.empty());
  const auto removed = run_program("/bin/bash", {"-c", "set -e\n" + uninstall}, home.root());
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(opt / "quorvane"));
  EXPECT_FALSE(fs::exists(home.root() / ".local/share/applications/quorvane.desktop"));
  EXPECT_FALSE(fs::exists(autostart));
}

// The package carries the program's own libraries; every other library that a
// program or library in it needs comes from a Debian 12 package that the
// README lists.
TEST(Package, ReadmeListsTheDebianPackagesOfTheLibrariesItNeeds) {
  TempHome home;
  const fs::path dist = home.root() / "dist", unpacked = home.root() / "unpacked";
  const auto made =
      run_program(source_path("scripts/package"), {"--for-tests", build_path(), dist.string()}, home.root());
  ASSERT_EQ(made.status, 0) << made.err;
  fs::create_directories(unpacked);
  ASSERT_EQ(
      std::system(
          ("tar -xzf " + quote(made.out.substr(0, made.out.find('\n'))) + " -C " + quote(unpacked)).c_str()),
      0);
  // The words of the command itself, such as sudo and install, land in the set too. They do no
  // harm, since it is only asked for package names.
  std::set<std::string> listed;
  {
    std::istringstream words(readme_block("sudo apt-get install libc6"));
    for (std::string w; words >> w;) listed.insert(w);
  }
  ASSERT_TRUE(listed.contains("libc6")) << "the README does not say what the package needs";
  const fs::path pkg = unpacked / "quorvane";
  std::set<std::string> needed;  // by a program or library of the package, not carried in it
  std::vector<fs::path> elves = {pkg / "quorvane"};
  for (const auto& e : fs::directory_iterator(pkg / "lib")) elves.push_back(e.path());
  // Takes the name from the brackets: a line ending in "Shared library: [libfoo.so.1]" gives
  // libfoo.so.1. The iterator keeps a pointer to the regex, so the regex must outlive it.
  static const std::regex needs(R"(\(NEEDED\)\s+Shared library: \[(\S+)\])");
  for (const fs::path& elf : elves) {
    const fs::path out = home.root() / "needed.txt";
    ASSERT_EQ(std::system(("readelf -d " + quote(elf) + " > " + quote(out)).c_str()), 0) << elf;
    const std::string dynamic = read_text(out);
    for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), needs), end; it != end; ++it)
      if (!fs::exists(pkg / "lib" / (*it)[1].str())) needed.insert((*it)[1]);
  }
  // One look-up for all: "package[:arch][, package…]: /path".
  std::string patterns;
  // The leading * matches the library folder under /lib as well as /usr/lib, and the quotes keep
  // the shell from expanding it. dpkg's status is ignored; a library without an owner is reported
  // by name further down.
  for (const auto& name : needed) patterns += " '*/x86_64-linux-gnu/" + name + "'";
  const fs::path owners = home.root() / "owners.txt";
  (void)std::system(("dpkg -S" + patterns + " > " + quote(owners) + " 2>/dev/null").c_str());
  std::map<std::string, std::string> package_of;
  std::istringstream lines(read_text(owners));
  for (std::string line; std::getline(lines, line);) {
    // From "libfoo1:amd64: /usr/lib/x86_64-linux-gnu/libfoo.so.1" the path starts two characters
    // after the found colon, and the package is cut at the first colon or comma, giving libfoo1.
    const auto colon = line.find(": /");
    if (colon == std::string::npos) continue;
    package_of[fs::path(line.substr(colon + 2)).filename()] = line.substr(0, line.find_first_of(":,"));
  }
  std::set<std::string> packages;
  for (const auto& name : needed) {
    ASSERT_TRUE(package_of.contains(name)) << name << " belongs to no Debian package";
    packages.insert(package_of[name]);
  }
  // Guards the loop below, which would pass without checking anything if no library had been
  // collected.
  EXPECT_TRUE(packages.contains("libqt6core6"));
  for (const auto& name : packages) EXPECT_TRUE(listed.contains(name)) << name;
}

// The README's uninstall of a `cmake --install`, run in a folder whose
// build/install_manifest.txt lists what the build's install scripts put into a
// prefix of the test's own: no file and none of the program's folders stay.
TEST(Install, UninstallAsTheReadmeWritesItLeavesNothing) {
  TempHome home;
  const fs::path prefix = home.root() / "prefix";
  const std::string top = read_text(build_path("cmake_install.cmake"));
  // The pattern itself contains a closing parenthesis followed by a quote, which would end a plain
  // raw string; hence the delimiter re.
  static const std::regex part(R"re(include\("([^"]*/cmake_install\.cmake)"\))re");
  for (std::sregex_iterator it(top.begin(), top.end(), part), end; it != end; ++it) {
    const auto r = run_program("/usr/bin/env",
                               {"cmake", "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-P", (*it)[1].str()},
                               home.root());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string manifest;
  // One path per line, links included and folders left out, in the form the uninstall commands
  // read.
  for (const auto& e : fs::recursive_directory_iterator(prefix))
    if (!e.is_directory()) manifest += e.path().string() + "\n";
  ASSERT_NE(manifest.find("/bin/quorvane\n"), std::string::npos) << manifest;
  write_text(home.root() / "checkout" / "build" / "install_manifest.txt", manifest);

  const std::string uninstall = readme_block("build/install_manifest.txt");
  ASSERT_FALSE(uninstall.empty());
  // The last argument is the working folder: the README names the manifest relative to the
  // checkout.
  const auto removed =
      run_program("/bin/bash", {"-c", "set -e\n" + uninstall}, home.root(), home.root() / "checkout");
  ASSERT_EQ(removed.status, 0) << removed.err;
  for (const char* folder : {"lib/quorvane", "share/quorvane"})
    EXPECT_FALSE(fs::exists(prefix / folder)) << folder;
  std::string left;
  // Empty shared folders such as bin/ may stay, but no file or link. The prefix itself must still
  // exist, as the iterator throws on a missing folder.
  for (const auto& e : fs::recursive_directory_iterator(prefix))
    if (!e.is_directory()) left += e.path().string() + "\n";
  EXPECT_EQ(left, "");
}

}  // namespace
}  // namespace qv::test
