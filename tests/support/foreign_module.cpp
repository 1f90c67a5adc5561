/*
 * Writes a small C source next to the output and has gcc build it into a shared object.
 */
#include "support/foreign_module.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/module.h"
#include "support/temp_home.h"

namespace qv::test {

void build_foreign_module(const std::filesystem::path& out, const std::string& entry,
                          const std::filesystem::path& mark) {
  const std::filesystem::path source = out.string() + ".c";
  // The `used` attribute keeps the unreferenced identity array in the object. The constructor runs
  // during loading, before a symbol can be looked up.
  write_text(source,
             std::string("#include <fcntl.h>\n#include <unistd.h>\n") + "__attribute__((section(\"" +
                 kIdentitySection +
                 "\"), used)) static const unsigned char identity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, "
                 "12, 13, 14, 15, 16};\n"
                 "__attribute__((constructor)) static void ran(void) { close(open(\"" +
                 mark.string() + "\", O_CREAT | O_WRONLY, 0600)); }\n" + "const void* " + entry +
                 "(void) { static int table; return &table; }\n");
  const std::string cmd = "gcc -shared -fPIC -o '" + out.string() + "' '" + source.string() + "'";
  // A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace qv::test
