// A module file is checked with plain reads before it is opened: a missing,
// damaged or foreign file gives a failure that names the module and its file,
// and nothing of a foreign module runs. A slot keeps trying until a load
// succeeds.
#include <dlfcn.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/module.h"
#include "net/detail/module_api.h"
#include "support/foreign_module.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

TEST(ModuleFile, OpensOnlyAWholeModuleOfThisBuild) {
  test::TempHome home;
  const fs::path real = find_module(net::detail::kModule.file);
  ASSERT_TRUE(fs::is_regular_file(real)) << real;
  const fs::path mark = home.root() / "foreign-code-ran";
  struct Row {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& real, const fs::path& mark);
    std::string problem;  // what the failure says before the file's path
  };
  const Row rows[] = {
      {"missing", [](const fs::path&, const fs::path&, const fs::path&) {}, "找不到测试模块："},
      {"empty", [](const fs::path& at, const fs::path&, const fs::path&) { test::write_text(at, ""); },
       "测试模块已损坏（不是 ELF 文件）："},
      {"text",
       [](const fs::path& at, const fs::path&, const fs::path&) {
         test::write_text(at,
                          "\x7f"
                          "ELF but not");
       },
       "测试模块已损坏（不是 ELF 文件）："},
      {"a folder", [](const fs::path& at, const fs::path&, const fs::path&) { fs::create_directory(at); },
       "测试模块已损坏（不是 ELF 文件）："},
      {"cut to 40 KB",
       [](const fs::path& at, const fs::path& real, const fs::path&) {
         fs::copy_file(real, at);
         fs::resize_file(at, 40 * 1024);
       },
       "测试模块已损坏（文件不完整）："},
      {"cut after its segments, before its section headers",
       [](const fs::path& at, const fs::path& real, const fs::path&) {
         fs::copy_file(real, at);
         fs::resize_file(at, fs::file_size(real) - 1);
       },
       "测试模块已损坏（文件不完整）："},
      {"from another build",
       [](const fs::path& at, const fs::path&, const fs::path& mark) {
         test::build_foreign_module(at, net::detail::kModule.entry, mark);
       },
       "测试模块来自另一个构建，不能使用："},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path at = home.root() / row.name / net::detail::kModule.file;
    fs::create_directories(at.parent_path());
    row.make(at, real, mark);
    auto opened = open_module(at, "测试模块", net::detail::kModule.entry);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), row.problem + at.string());
    EXPECT_FALSE(fs::exists(mark)) << "the foreign module's code ran";
  }
  // The same foreign file, opened without the check, does run its code.
  ASSERT_NE(::dlopen((home.root() / "from another build" / net::detail::kModule.file).c_str(), RTLD_NOW),
            nullptr);
  EXPECT_TRUE(fs::exists(mark));

  auto table = open_module(real, "测试模块", net::detail::kModule.entry);
  ASSERT_TRUE(table) << error_chain(table.error());
  EXPECT_NE(*table, nullptr);
}

TEST(ModuleFile, FoundInTheProgramsRunPath) {
  const fs::path found = find_module(net::detail::kModule.file);
  EXPECT_TRUE(found.is_absolute()) << found;
  EXPECT_TRUE(fs::is_regular_file(found)) << found;
  // A file in no folder of the run path: where the first folder would hold it.
  const fs::path missing = find_module("libquorvane-missing.so");
  EXPECT_EQ(missing.filename(), "libquorvane-missing.so");
  EXPECT_TRUE(missing.is_absolute()) << missing;
  EXPECT_FALSE(fs::exists(missing));
}

struct Table {
  int unused;
};

TEST(ModuleSlot, LoadsOnceAndTriesAgainAfterAFailure) {
  ModuleSlot<Table> missing("测试模块", "libquorvane-missing.so", "qv_missing_module");
  auto first = missing.get();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "找不到测试模块：" + find_module("libquorvane-missing.so").string());

  ModuleSlot<Table> wrong_entry("测试模块", net::detail::kModule.file, "qv_missing_module");
  auto no_entry = wrong_entry.get();
  ASSERT_FALSE(no_entry);
  EXPECT_NE(no_entry.error().message().find("qv_missing_module"), std::string::npos)
      << no_entry.error().message();

  ModuleSlot<Table> real("测试模块", net::detail::kModule.file, net::detail::kModule.entry);
  auto loaded = real.get();
  ASSERT_TRUE(loaded) << error_chain(loaded.error());
  EXPECT_EQ(real.get().value(), *loaded);
}

}  // namespace
}  // namespace qv
