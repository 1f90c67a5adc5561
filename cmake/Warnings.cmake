# The warnings every target of the project is built with. CI turns them into
# errors (QV_WERROR), so a new warning fails the build instead of scrolling by.
option(QV_WERROR "Treat compiler warnings as errors" OFF)

add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE -Wall -Wextra $<$<BOOL:${QV_WERROR}>:-Werror>)
# GCC 12 reports the move of a std::variant into a vector as maybe
# uninitialized whenever inlining across a batch of files reaches it (a known
# false positive); clang's uninitialized checks in the sanitizer build remain.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qv_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
