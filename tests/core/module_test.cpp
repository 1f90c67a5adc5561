// The program's modules are opened through the run path on first use: a module
// that is missing or from another build gives a failure that names it, and a
// slot keeps trying until a load succeeds.
#include <gtest/gtest.h>

#include "core/module.h"
#include "net/detail/module_api.h"

namespace {

struct Table {
  int abi;
};

TEST(ModuleSlot, LoadsOnceAndNamesWhatFailed) {
  qv::ModuleSlot<Table> missing("test", "libquorvane-missing.so", "qv_missing_module", 1);
  auto first = missing.get();
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message().find("libquorvane-missing.so"), std::string::npos)
      << first.error().message();

  qv::ModuleSlot<Table> wrong_entry("test", qv::net::detail::kModuleFile, "qv_missing_module", 1);
  auto no_entry = wrong_entry.get();
  ASSERT_FALSE(no_entry);
  EXPECT_NE(no_entry.error().message().find("qv_missing_module"), std::string::npos)
      << no_entry.error().message();

  qv::ModuleSlot<Table> other_build("test", qv::net::detail::kModuleFile, qv::net::detail::kModuleEntry,
                                    qv::net::detail::kModuleAbi + 1);
  auto refused = other_build.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "cannot load the test module: libquorvane-net.so is from another build");

  qv::ModuleSlot<Table> real("test", qv::net::detail::kModuleFile, qv::net::detail::kModuleEntry,
                             qv::net::detail::kModuleAbi);
  auto loaded = real.get();
  ASSERT_TRUE(loaded) << qv::error_chain(loaded.error());
  EXPECT_EQ(real.get().value(), *loaded);
}

}  // namespace
