# Run by qv_compile_alone once every source of src/ that a unit includes has
# compiled on its own: none of them may have read Xlib's headers, by the
# compiler's own list of what each read (Ninja keeps the dependency files).
# This catches a way to Xlib that cmake/Unity.cmake does not follow, such as
# a system header. Usage: cmake -DNINJA=<ninja> -DBUILD_DIR=<build> -P CheckXlib.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE objects RELATIVE "${BUILD_DIR}" "${BUILD_DIR}/CMakeFiles/*_alone.dir/*.o")
if(NOT objects)
  return()
endif()
set(list "${BUILD_DIR}/CMakeFiles/alone-deps.txt")
execute_process(COMMAND "${NINJA}" -C "${BUILD_DIR}" -t deps ${objects}
  OUTPUT_FILE "${list}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ninja -t deps failed")
endif()
# Per object: a line naming it, then the source, then every header it read.
file(STRINGS "${list}" lines REGEX ": #deps|^ +[^ ].*\\.cpp$|/(X11/Xlib|X11/X|xdo)\\.h$")
set(found "")
set(object "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES ": #deps")
    set(object "${line}")
    set(source "")
  elseif(object AND source STREQUAL "")
    set(source "${line}")
  elseif(line MATCHES "\\.h$" AND NOT source IN_LIST found)
    list(APPEND found "${source}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " found)
  message(FATAL_ERROR "These sources read Xlib's headers but compile inside a unity unit, "
    "where its macros (None, Status, Bool, KeyPress) reach the files after them:\n  ${found}\n"
    "Include Xlib in the source itself or in a header of ours (cmake/Unity.cmake "
    "then keeps it alone), or mark it SKIP_UNITY_BUILD_INCLUSION.")
endif()
