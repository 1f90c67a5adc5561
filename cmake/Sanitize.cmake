# Sanitizer and fuzzing builds.
#
# QV_SANITIZE instruments every target: "address,undefined" (the CI build) or
# "thread". QV_FUZZ builds the fuzz targets under fuzz/ with libFuzzer; it needs
# clang and instruments the engine for coverage, so it is meant for a build
# folder of its own (scripts/sanitize makes one that serves both).
set(QV_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")
set_property(CACHE QV_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
option(QV_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(NOT QV_SANITIZE STREQUAL "")
  if(NOT QV_SANITIZE MATCHES "^(address,undefined|undefined,address|address|undefined|thread)$")
    message(FATAL_ERROR "QV_SANITIZE must be address,undefined or thread, not \"${QV_SANITIZE}\"")
  endif()
  # Undefined behaviour stops the test that found it instead of printing a line
  # nobody reads.
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()

if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++-16)")
  endif()
  # Coverage for libFuzzer's guidance everywhere; only the fuzz targets link
  # its main, so the unit tests of the same build still have their own.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} cannot build std::expected; use clang 16 or later")
  endif()
  # libstdc++ 12 offers std::expected only when concepts report the C++20
  # level; clang 16 implements what it needs but reports an older one.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
endif()
