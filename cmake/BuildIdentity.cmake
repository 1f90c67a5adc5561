# A build's identity (core/module.h): 32 hex digits from a seed made once per
# build folder and the program's version, so that a module left in the folder
# by a build of another version is refused. Run as a script
# (cmake -DSEED=... -DVERSION=... -P BuildIdentity.cmake) it prints the identity.
function(qv_build_identity out seed version)
  string(SHA256 digest "${seed} ${version}")
  string(SUBSTRING "${digest}" 0 32 identity)
  set(${out} "${identity}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qv_build_identity(identity "${SEED}" "${VERSION}")
  message(NOTICE "${identity}")
endif()
