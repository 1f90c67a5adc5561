# The warnings every target of the project is built with. CI turns them into
# errors (QV_WERROR), so a new warning fails the build instead of scrolling by.
option(QV_WERROR "Treat compiler warnings as errors" OFF)

add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE -Wall -Wextra $<$<BOOL:${QV_WERROR}>:-Werror>)
