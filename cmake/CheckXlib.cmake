# Run by qv_check_xlib once the units are built: none of them may have read
# Xlib's headers, by the compiler's own list of what each read (Ninja keeps the
# dependency files). This catches a way to Xlib that cmake/Unity.cmake does not
# follow, such as a system header. Usage:
#   cmake -DNINJA=<ninja> -DBUILD_DIR=<build> -P CheckXlib.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE objects RELATIVE "${BUILD_DIR}" "${BUILD_DIR}/*.cpp.o")
list(FILTER objects INCLUDE REGEX "/unity/[^/]+\\.cpp\\.o$")
if(NOT objects)
  return()
endif()
set(list "${BUILD_DIR}/CMakeFiles/unity-deps.txt")
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t deps ${objects}
  OUTPUT_FILE "${list}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ninja -t deps failed")
endif()
# Per object: a line naming it, then the unit's own file, then every header it read.
file(STRINGS "${list}" lines REGEX ": #deps|^ +[^ ].*\\.cpp$|/(X11/Xlib|X11/X|xdo)\\.h$")
set(found "")
set(unit "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES ": #deps")
    set(unit "")
  elseif(unit STREQUAL "")
    set(unit "${line}")
  elseif(line MATCHES "\\.h$" AND NOT unit IN_LIST found)
    list(APPEND found "${unit}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "These units read Xlib's headers, whose macros (None, Status, Bool, "
    "KeyPress) reach every file after the one that includes them:\n  ${found}\n"
    "One of the sources they list reaches Xlib by a way cmake/Unity.cmake does not follow: "
    "include Xlib in the source itself or in a header of ours (cmake/Unity.cmake "
    "then keeps it alone), or mark it SKIP_UNITY_BUILD_INCLUSION. A file-by-file build "
    "(build-sanitize/, or -DQV_UNITY_BUILD=OFF) names the source: `ninja -t deps` on its object.")
endif()
