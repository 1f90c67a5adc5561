// The real program beside a module that is missing, cut short or from another
// build: the subcommand that needs it fails with a sentence that names the
// module and its file, on the error line and, for update-check, as the check's
// message; never with a signal, and never running a foreign module's code.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "fakes/update_feed.h"
#include "net/detail/module_api.h"
#include "ocr/detail/module_api.h"
#include "support/foreign_module.h"
#include "support/paths.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "update/detail/module_api.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

class ModuleDamage : public ::testing::Test {
 protected:
  ModuleDamage() : signer(home.root() / "keys") {
    Release release;
    release.package = "package";
    publish(fake, signed_manifest(signer, release).dump(), release);
  }

  // The program and its modules linked into `dir` as the build lays them out,
  // so that the program finds them by the same path from its folder; answers
  // the modules' folder there.
  static fs::path lay_out(const fs::path& dir) {
    const fs::path program = build_path("src/quorvane");
    fs::path modules;
    for (const auto& e : fs::recursive_directory_iterator(build_path("lib")))
      if (e.path().filename() == net::detail::kModule.file) modules = e.path().parent_path();
    const fs::path copy = (dir / "src" / fs::relative(modules, program.parent_path())).lexically_normal();
    fs::create_directories(copy);
    fs::create_directories(dir / "src");
    fs::create_hard_link(program, dir / "src" / "quorvane");
    for (const auto& e : fs::directory_iterator(modules)) {
      if (e.is_symlink())
        fs::create_symlink(fs::read_symlink(e.path()), copy / e.path().filename());
      else
        fs::create_hard_link(e.path(), copy / e.path().filename());
    }
    return copy;
  }

  TempHome home;
  FakeServices fake;
  UpdateSigner signer;
};

TEST_F(ModuleDamage, NamedWhereTheUserLooks) {
  const fs::path mark = home.root() / "foreign-code-ran";
  // Each damage replaces the link to the build's own module, never writing through it.
  using Damage = std::function<void(const fs::path& at)>;
  const Damage missing = [](const fs::path& at) { fs::remove(at); };
  const Damage cut_short = [](const fs::path& at) {
    const std::string bytes = read_text(at).substr(0, 40 * 1024);
    fs::remove(at);
    write_text(at, bytes);
  };
  const Damage not_elf = [](const fs::path& at) {
    fs::remove(at);
    write_text(at, "not a module\n");
  };
  const Damage foreign = [&](const fs::path& at) {
    fs::remove(at);
    build_foreign_module(at, update::detail::kModule.entry, mark);
  };
  // A build without an update key refuses every manifest before it needs the module.
  const bool keyed = !built_in_endpoints().update_public_key.empty();
  using Message = std::function<std::string(const std::string& file)>;
  const auto checked = [keyed](Message m) -> Message {
    return [keyed, m](const std::string& file) { return keyed ? m(file) : std::string("更新公钥无效"); };
  };
  struct Row {
    const char* name;
    const char* file;
    Damage damage;
    std::vector<std::string> args;
    Message message;  // the error line's text
  };
  const Row rows[] = {
      {"update module missing",
       update::detail::kModule.file,
       missing,
       {"update-check"},
       checked([](const std::string& f) { return "找不到更新模块：" + f; })},
      {"update module cut short",
       update::detail::kModule.file,
       cut_short,
       {"update-check"},
       checked([](const std::string& f) { return "更新模块已损坏（文件不完整）：" + f; })},
      {"update module from another build",
       update::detail::kModule.file,
       foreign,
       {"update-check"},
       checked([](const std::string& f) { return "更新模块来自另一个构建，不能使用：" + f; })},
      {"network module missing, update-check",
       net::detail::kModule.file,
       missing,
       {"update-check"},
       [](const std::string& f) { return "找不到网络模块：" + f; }},
      {"network module missing, translate",
       net::detail::kModule.file,
       missing,
       {"translate", "hello"},
       [](const std::string& f) { return "找不到网络模块：" + f; }},
      {"network module not ELF",
       net::detail::kModule.file,
       not_elf,
       {"translate", "hello"},
       [](const std::string& f) { return "网络模块已损坏（不是 ELF 文件）：" + f; }},
      {"OCR module cut short",
       ocr::detail::kModule.file,
       cut_short,
       {"ocr", "image.png"},
       [](const std::string& f) {
         return "加载 OCR 模型失败（" + models_source_dir() + "）：OCR 模块已损坏（文件不完整）：" + f;
       }},
  };
  ScopedEnv feed("QV_UPDATE_FEED", fake.url() + kFeedFolder + "/latest.json");
  ScopedEnv http("QV_UPDATE_ALLOW_HTTP", "1");
  ScopedEnv models("QV_MODELS_DIR", models_source_dir());
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = home.root() / ("install-" + std::to_string(++n));
    const fs::path at = lay_out(dir) / row.file;
    row.damage(at);
    const std::string message = row.message(at.string());
    const ProgramRun r = run_program((dir / "src" / "quorvane").string(), row.args, home.root());
    EXPECT_EQ(r.status, 1) << r.err;  // -1 after a signal
    EXPECT_TRUE(r.err.ends_with("error: " + message + "\n")) << r.err;
    // A failing update-check tells its reason once, as the error line.
    if (row.args[0] == "update-check") {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: " + message + "\n");
    }
    EXPECT_FALSE(fs::exists(mark)) << "the foreign module's code ran";
  }
}

}  // namespace
}  // namespace qv::test
