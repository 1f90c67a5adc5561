// What the releaser's scripts check before anything ships: scripts/package
// looks at the program it packs (its update key and service hosts), not at the
// build folder's sources; scripts/sign-release signs only with the Ed25519 key
// that the package's program trusts; scripts/test leaves a release build's key
// alone. The programs here are small ELF files made with the real compiler
// and objcopy, carrying the section .qv_release as the real program does.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "readme/readme_text.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

// Feeds scripts/package, scripts/sign-release and scripts/test with made-up programs, keys and
// build folders, and checks what they accept and refuse. Keys come from openssl; a tiny compiled
// program gets a key and hosts written into its .qv_release section, and a hand-written CMake
// install script makes a folder look like a build of it. Because the program's key and the
// folder's configured key are set apart, the tests can make them disagree. Most checks are tables
// of rows in which an empty refusal means success. Paths are put in single quotes for the shell
// and must hold none.
std::string shell_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A failed assertion returns from this function only, so a caller carries on after a failed
// command with the test already marked as failed.
void must_run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

bool has_text(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Makes an Ed25519 (or RSA) private key with openssl; answers the public half
// as the build takes it (44 characters of base64).
std::string make_key(const fs::path& pem, const char* algorithm = "ed25519") {
  fs::create_directories(pem.parent_path());
  must_run(std::string("openssl genpkey -algorithm ") + algorithm + " -out " + shell_quoted(pem) +
           " 2>/dev/null");
  const fs::path out = pem.string() + ".pub";
  // An Ed25519 public key in DER ends with its 32 raw bytes, and base64 turns 32 bytes into 44
  // characters. For RSA the same cut is no usable key, and the one caller that asks for RSA
  // ignores the answer.
  must_run("openssl pkey -in " + shell_quoted(pem) + " -pubout -outform DER | tail -c 32 | base64 > " +
           shell_quoted(out));
  // base64 ends its output with a newline, which has to go: the key is placed in the program's
  // record and in CMakeCache.txt as part of a line.
  std::string key = read_text(out);
  while (!key.empty() && key.back() == '\n') key.pop_back();
  return key;
}

// The defaults are hosts that scripts/package accepts for a release, so a row changes just the one
// host it is about.
struct Hosts {
  std::string gateway = "https://gateway.example.com";
  std::string translate = "https://translate.example.com";
  std::string upload = "https://upload.example.com";
  std::string storage = "https://storage.example.com/audio";
  std::string update_feed = "https://updates.example.com";
};

// A small program with a run path for scripts/package to replace.
fs::path compile_program(const fs::path& dir) {
  fs::create_directories(dir);
  write_text(dir / "main.c", "int main(void) { return 0; }\n");
  must_run("cc -Wl,-rpath,/nowhere/lib -o " + shell_quoted(dir / "plain") + " " +
           shell_quoted(dir / "main.c"));
  return dir / "plain";
}

// `plain` carrying `key` and `hosts` in its section .qv_release.
void make_program(const fs::path& plain, const fs::path& out, const std::string& key, const Hosts& hosts) {
  fs::create_directories(out.parent_path());
  // Every entry ends with a NUL byte. It is added as a character, because appending the string
  // literal "\0" would add nothing and the entries would run together.
  const std::string record = "gateway=" + hosts.gateway + '\0' + "translate=" + hosts.translate + '\0' +
                             "upload=" + hosts.upload + '\0' + "storage=" + hosts.storage + '\0' +
                             "update_feed=" + hosts.update_feed + '\0' + "update_key=" + key + '\0';
  const fs::path record_file = out.string() + ".record";
  write_text(record_file, record);
  // objcopy writes a new file and leaves `plain` as it was, so one compiled program serves any
  // number of keys and hosts.
  must_run("objcopy --add-section .qv_release=" + shell_quoted(record_file) + " " + shell_quoted(plain) +
           " " + shell_quoted(out));
  fs::remove(record_file);
}

// A build folder as scripts/package reads it: configured with `configured_key`,
// installing `program` with the libraries, models, desktop entry and icon.
fs::path make_build(const fs::path& build, const std::string& configured_key, const fs::path& program) {
  // This is the key the folder claims to be configured with. It may differ from the one inside
  // `program`, as after a configure without a new build.
  write_text(build / "CMakeCache.txt", "QV_UPDATE_PUBLIC_KEY:STRING=" + configured_key + "\n");
  // The version ends up in the package's name, so the tests that expect
  // quorvane-0.2.0-linux-x86_64.tar.gz depend on this text.
  write_text(build / "generated" / "build_info.h", "inline constexpr const char* kVersion = \"0.2.0\";\n");
  write_text(build / "generated" / "build_config.h", "// hosts\n");
  write_text(build / "generated" / "update_key.cpp",
             "[[gnu::used, gnu::section(\".qv_release\")]] constexpr char kUpdateKeyEntry[] = \"update_key=" +
                 configured_key + "\";\n");
  const fs::path files = build / "files";
  for (const char* name :
       {"libquorvane-ocr.so", "ch_PP-OCRv5_mobile_det.onnx", "quorvane.desktop", "quorvane.png"})
    write_text(files / name, name);
  // The program is installed straight from its absolute path and keeps its file name, so callers
  // must pass a file called quorvane. TYPE PROGRAM makes the installed copy executable.
  write_text(
      build / "src" / "cmake_install.cmake",
      "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/bin\" TYPE PROGRAM FILES \"" + program.string() +
          "\")\n"
          "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/lib/quorvane\" TYPE FILE FILES \"" +
          (files / "libquorvane-ocr.so").string() +
          "\")\n"
          "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/share/quorvane/models\" TYPE FILE FILES \"" +
          (files / "ch_PP-OCRv5_mobile_det.onnx").string() +
          "\")\n"
          "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE FILES \"" +
          (files / "quorvane.desktop").string() +
          "\")\n"
          "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/share/icons\" TYPE FILE FILES \"" +
          (files / "quorvane.png").string() + "\")\n");
  // The top script only includes the one of the subfolder, by absolute path, so it works from
  // whatever folder it is run in.
  write_text(build / "cmake_install.cmake",
             "include(\"" + (build / "src" / "cmake_install.cmake").string() + "\")\n");
  return build;
}

// Runs the real scripts/package with `dir` as its home. The option has to come before the two
// folders.
ProgramRun package(const fs::path& build, const fs::path& dist, bool for_tests, const fs::path& dir) {
  std::vector<std::string> args;
  if (for_tests) args.push_back("--for-tests");
  args.push_back(build.string());
  args.push_back(dist.string());
  return run_program(source_path("scripts/package"), args, dir);
}

TEST(Package, ChecksTheKeyAndHostsOfTheProgramItPacks) {
  TempHome home;
  const std::string release_key = make_key(home.root() / "keys" / "release.pem");
  const std::string other_key = make_key(home.root() / "keys" / "other.pem");
  // A refusal is a piece of the expected error text, not the whole of it. The defaults let an
  // accepted row stop after its two keys.
  struct Row {
    const char* name;
    Hosts hosts;
    std::string program_key;     // what the program was built with
    std::string configured_key;  // what the build folder says now
    bool private_half_in_build = false;
    bool for_tests = false;
    std::string refusal = "";  // empty: packed
  };
  auto with_gateway = [](std::string url) {
    Hosts h;
    h.gateway = std::move(url);
    return h;
  };
  // These two put the bad host in another field than the gateway, so a check that looked at the
  // gateway alone would fail the test.
  Hosts feed_on_loopback;
  feed_on_loopback.update_feed = "https://localhost:8443";
  Hosts default_storage;
  default_storage.storage = "https://storage.quorvane.invalid";
  const std::string stand_in = "a stand-in host";
  const std::vector<Row> rows = {
      {"a release: https hosts and the releaser's key", {}, release_key, release_key},
      {"reconfigured with another key, not rebuilt",
       {},
       other_key,
       release_key,
       false,
       false,
       "build it again"},
      {"not rebuilt, even for tests", with_gateway("http://127.0.0.1:8787"), other_key, release_key, false,
       true, "build it again"},
      {"the key's private half lies in the build folder",
       {},
       release_key,
       release_key,
       true,
       false,
       "whose private half lies in the build folder"},
      {"the walkthrough's fake on 127.0.0.1 over http", with_gateway("http://127.0.0.1:8787"), release_key,
       release_key, false, false, "over https"},
      {"loopback over https", with_gateway("https://127.0.0.1:8443/"), release_key, release_key, false, false,
       stand_in},
      {"localhost, the update feed", feed_on_loopback, release_key, release_key, false, false, stand_in},
      {"a default .invalid host", default_storage, release_key, release_key, false, false, stand_in},
      {"upper-case .INVALID with a port", with_gateway("https://Gateway.Quorvane.INVALID:443"), release_key,
       release_key, false, false, stand_in},
      {"plain http to a real host", with_gateway("http://gateway.example.com"), release_key, release_key,
       false, false, "over https"},
      {"for tests: stand-ins and a key in the build folder", with_gateway("http://127.0.0.1:8787"),
       release_key, release_key, true, true},
  };
  const fs::path plain = compile_program(home.root() / "plain");
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own folder, so a package left by an earlier row cannot be taken for this
    // one's.
    const fs::path dir = home.root() / ("row" + std::to_string(n++));
    const fs::path program = dir / "made" / "quorvane";
    make_program(plain, program, row.program_key, row.hosts);
    const fs::path build = make_build(dir / "build", row.configured_key, program);
    // The copy has a name of its own, unlike the test-release-key.pem that scripts/test makes, so
    // the script cannot pass by looking for that one name.
    if (row.private_half_in_build)
      fs::copy_file(home.root() / "keys" / "release.pem", build / "some-key.pem");
    const fs::path dist = dir / "dist";
    const auto r = package(build, dist, row.for_tests, dir);
    const fs::path made = dist / "quorvane-0.2.0-linux-x86_64.tar.gz";
    if (row.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::exists(made));
    } else {
      // The reason is checked along with the status, since a script that broke for some other
      // cause could also end with 1.
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(has_text(r.err, row.refusal)) << r.err;
      EXPECT_FALSE(fs::exists(made));
    }
  }
}

// The tests' own build trusts a key whose private half scripts/test keeps in
// build/, and calls the default .invalid hosts: it is never a release.
TEST(Package, RefusesTheTestsOwnBuild) {
  TempHome home;
  const auto r = package(build_path(), home.root() / "dist", false, home.root());
  EXPECT_EQ(r.status, 1) << r.out;
  // scripts/test's build trusts its own key, kept in build/; any other test
  // build trusts none or the repository's.
  EXPECT_TRUE(has_text(r.err, "whose private half lies in the build folder") ||
              has_text(r.err, "the build trusts"))
      << r.err;
  // The script may or may not have made the folder before it refused; what counts is that nothing
  // was left in it.
  EXPECT_TRUE(!fs::exists(home.root() / "dist") || fs::is_empty(home.root() / "dist"));
}

TEST(SignRelease, SignsOnlyWithTheEd25519KeyTheProgramTrusts) {
  TempHome home;
  const fs::path keys = home.root() / "keys";
  const std::string trusted = make_key(keys / "trusted.pem");
  // The public halves of these two keys are not needed: no program here trusts them.
  make_key(keys / "other.pem");
  make_key(keys / "rsa.pem", "rsa");
  const fs::path tree = home.root() / "tree";
  // The archive holds nothing but quorvane/quorvane, the program whose key the signing key has to
  // match. It is packed with tar directly, so this test does not depend on scripts/package.
  make_program(compile_program(home.root() / "plain"), tree / "quorvane" / "quorvane", trusted, {});
  const fs::path package = home.root() / "quorvane-0.2.0-linux-x86_64.tar.gz";
  must_run("tar -czf " + shell_quoted(package) + " -C " + shell_quoted(tree) + " quorvane");
  struct Row {
    const char* name;
    const char* key;
    std::string refusal;  // empty: signed
  };
  const Row rows[] = {
      {"the trusted key", "trusted.pem", ""},
      {"another Ed25519 key", "other.pem", "every installed copy would refuse this manifest"},
      {"an RSA key", "rsa.pem", "is not an Ed25519 key"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = run_program(source_path("scripts/sign-release"),
                               {(keys / row.key).string(), package.string()}, home.root());
    // The manifest goes to standard output, which the releaser's steps can send to a file. A
    // refusal must therefore print nothing there, or a part of a manifest could be kept and
    // published.
    if (row.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(has_text(r.out, "\"signature\": \"")) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(has_text(r.err, row.refusal)) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

// The README's release steps as written, in a checkout whose build is a
// release build (scripts/build stands in for the compile) and a home that holds
// the releaser's key: they make the package and its manifest under dist/.
TEST(ReleaseSteps, RunAsTheReadmeWritesThem) {
  TempHome home;
  std::string steps;
  {
    // Collects the indented lines into blocks and keeps the one that calls scripts/sign-release. A
    // block is looked at when the next unindented line of text arrives, so the steps need such a
    // line after them; if several blocks match, the last one counts.
    std::istringstream lines(readme_section("Install and update"));
    std::string block;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("    ")) {
        block += line.substr(4) + "\n";
      } else if (!line.empty()) {
        if (block.find("scripts/sign-release") != std::string::npos) steps = block;
        block.clear();
      }
    }
  }
  // The signing block must make the package as well, since the test runs this one block and
  // nothing before it.
  ASSERT_NE(steps.find("scripts/package"), std::string::npos) << "no release steps in the README";
  // The key lies in the home under the name the README's commands use, outside the build folder,
  // because a private half inside it would make scripts/package refuse.
  const std::string key = make_key(home.root() / "quorvane-release-key.pem");
  const fs::path checkout = home.root() / "checkout";
  make_program(compile_program(home.root() / "plain"), home.root() / "made" / "quorvane", key, {});
  make_build(checkout / "build", key, home.root() / "made" / "quorvane");
  fs::create_directories(checkout / "scripts");
  // The real scripts are linked in, so the steps exercise the current ones; only scripts/build is
  // replaced, as the build folder is already made.
  for (const char* script : {"package", "sign-release"})
    fs::create_symlink(source_path(std::string("scripts/") + script), checkout / "scripts" / script);
  write_text(checkout / "scripts" / "build", "#!/bin/sh\nexit 0\n");
  must_run("chmod +x " + shell_quoted(checkout / "scripts" / "build"));

  // The steps use paths relative to the checkout, so the shell is started there, and set -e makes
  // any failing step fail the whole run.
  const auto r = run_program("/bin/bash", {"-c", "set -e\n" + steps}, home.root(), checkout);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string manifest = read_text(checkout / "dist" / "latest.json");
  EXPECT_TRUE(has_text(manifest, "\"file\": \"quorvane-0.2.0-linux-x86_64.tar.gz\"")) << manifest;
  EXPECT_TRUE(fs::exists(checkout / "dist" / "quorvane-0.2.0-linux-x86_64.tar.gz"));
  // The manifest belongs beside its package in dist/, not in the checkout's top folder where the
  // steps are run.
  EXPECT_FALSE(fs::exists(checkout / "latest.json"));
}

// scripts/test in a copy of the scripts folder whose set-up does nothing and
// whose build records how it was called.
TEST(TestScript, LeavesTheKeyOfAReleaseBuildAlone) {
  TempHome home;
  const std::string release_key = make_key(home.root() / "release.pem");
  struct Row {
    const char* name;
    // Three states matter: a key, an empty string for a cache that names no key, and no value.
    // Without a value there is no cache either, unless a test key is made below, which then
    // becomes the configured one.
    std::optional<std::string> configured;  // the key in build/CMakeCache.txt; none: no cache
    bool tests_key_made = false;            // build/test-release-key.pem exists and is configured
    bool builds;
  };
  const Row rows[] = {
      {"a release build", release_key, false, false},
      {"a release build beside an old test key", release_key, true, false},
      {"the tests' own build", std::nullopt, true, true},
      {"a build without a key", "", false, true},
      {"a fresh checkout", std::nullopt, false, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path root = home.root() / ("checkout" + std::to_string(n++));
    fs::create_directories(root / "scripts");
    // A copy, not a link, so the script lies in the checkout whose build folder the test inspects
    // and the real one stays out of it.
    fs::copy_file(source_path("scripts/test"), root / "scripts" / "test");
    write_text(root / "scripts" / "setup", "#!/bin/sh\nexit 0\n");
    // The arguments are saved beside the scripts folder, found through $0 and so independent of
    // the working folder. Status 3 stops the run after the build and differs from the 1 of a
    // refusal, so the two ends can be told apart.
    write_text(root / "scripts" / "build",
               "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/../built-with\"\nexit 3\n");
    must_run("chmod +x " + shell_quoted(root / "scripts" / "setup") + " " +
             shell_quoted(root / "scripts" / "build"));
    fs::create_directories(root / "build");
    const fs::path pem = root / "build" / "test-release-key.pem";
    std::optional<std::string> configured = row.configured;
    if (row.tests_key_made) {
      const std::string tests_key = make_key(pem);
      // Only a row without a key of its own takes the test key. The release build beside an old
      // test key keeps the release key, so the mere presence of the .pem file must not make it
      // count as a test build.
      if (!configured) configured = tests_key;
    }
    if (configured)
      write_text(root / "build" / "CMakeCache.txt", "QV_UPDATE_PUBLIC_KEY:STRING=" + *configured + "\n");
    const std::string cache_before = configured ? read_text(root / "build" / "CMakeCache.txt") : "";

    const auto r = run_program((root / "scripts" / "test").string(), {}, root);
    // A release build must be refused before anything is touched: no build is started, no test key
    // is made or removed, and the cache reads the same as before.
    if (!row.builds) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(has_text(r.err, "a release build, left as it is")) << r.err;
      EXPECT_FALSE(fs::exists(root / "built-with"));
      EXPECT_EQ(fs::exists(pem), row.tests_key_made);
      EXPECT_EQ(read_text(root / "build" / "CMakeCache.txt"), cache_before);
      continue;
    }
    EXPECT_EQ(r.status, 3) << r.err;  // the stand-in build's own status
    // In the rows that start without a test key the script has to make one itself before it calls
    // the build.
    ASSERT_TRUE(fs::exists(pem));
    // The public half is worked out from the file that is there now, since the script may have
    // just made it. The build must have been given exactly this key, or its program would trust
    // one that the tests cannot sign for.
    const std::string tests_key = [&] {
      must_run("openssl pkey -in " + shell_quoted(pem) + " -pubout -outform DER | tail -c 32 | base64 > " +
               shell_quoted(root / "tests.pub"));
      std::string k = read_text(root / "tests.pub");
      return k.substr(0, k.find('\n'));
    }();
    EXPECT_TRUE(has_text(read_text(root / "built-with"), "-DQV_UPDATE_PUBLIC_KEY=" + tests_key));
  }
}

}  // namespace
}  // namespace qv::test
