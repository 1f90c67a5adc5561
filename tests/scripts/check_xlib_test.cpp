// The check that no unit read Xlib's headers (cmake/CheckXlib.cmake), run on a
// small Ninja build of units whose sources reach Xlib, or not, through a
// system header that cmake/Unity.cmake does not follow.
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/run_program.h"
#include "support/temp_home.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

// Builds a project of three units in `home` and runs the check on it. The
// first source of the units "xlib" and "xdo" includes a system header that
// includes `reaches_xlib` and `reaches_xdo`; the unit "plain" reaches nothing.
ProgramRun check_units(const TempHome& home, const std::string& reaches_xlib,
                       const std::string& reaches_xdo) {
  const fs::path project = home.root() / "project";
  const fs::path build = home.root() / "build";
  write_text(project / "CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\n"
             "project(units CXX)\n"
             "add_library(plain STATIC unity/plain.cpp)\n"
             "foreach(unit xlib xdo)\n"
             "  add_library(${unit} STATIC unity/${unit}.cpp)\n"
             "  target_include_directories(${unit} SYSTEM PRIVATE sys/${unit})\n"
             "endforeach()\n");
  write_text(project / "plain.cpp", "int plain() { return 1; }\n");
  write_text(project / "unity/plain.cpp", "#include \"../plain.cpp\"\n");
  for (const auto& [unit, header] : {std::pair{"xlib", reaches_xlib}, std::pair{"xdo", reaches_xdo}}) {
    const std::string name(unit);
    write_text(project / (name + "_first.cpp"),
               "#include <indirect.h>\nint " + name + "_first() { return 1; }\n");
    write_text(project / (name + "_second.cpp"), "int " + name + "_second() { return 2; }\n");
    write_text(project / "unity" / (name + ".cpp"),
               "#include \"../" + name + "_first.cpp\"\n#include \"../" + name + "_second.cpp\"\n");
    write_text(project / "sys" / name / "indirect.h", "#pragma once\n#include " + header + "\n");
  }
  const auto configured = run_program(
      "/usr/bin/env", {"cmake", "-S", project.string(), "-B", build.string(), "-G", "Ninja"}, home.root());
  if (configured.status != 0) return configured;
  const auto built = run_program("/usr/bin/env", {"cmake", "--build", build.string()}, home.root());
  if (built.status != 0) return built;
  return run_program(
      "/usr/bin/env",
      {"cmake", "-DNINJA=ninja", "-DBUILD_DIR=" + build.string(), "-P", source_path("cmake/CheckXlib.cmake")},
      home.root());
}

TEST(CheckXlib, FailsNamingEachUnitThatReadXlib) {
  TempHome home;
  const auto r = check_units(home, "<X11/Xlib.h>", "<xdo.h>");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("unity/xlib.cpp"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unity/xdo.cpp"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("unity/plain.cpp"), std::string::npos) << r.err;
}

TEST(CheckXlib, PassesWhenNoUnitReadXlib) {
  TempHome home;
  const auto r = check_units(home, "<cstddef>", "<cstdint>");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace qv::test
