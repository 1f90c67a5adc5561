# Sources are found by folder, so adding a file needs no build edit.
# Files under a `gui` folder, and the window-only modules, form the Qt library;
# everything else forms the engine, which never links Qt.
set(QV_UI_MODULES settings_window update_prompt overlay)

function(qv_collect_sources out_engine out_ui)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS
    RELATIVE "${CMAKE_SOURCE_DIR}/src"
    "${CMAKE_SOURCE_DIR}/src/*.cpp" "${CMAKE_SOURCE_DIR}/src/*.h")
  set(engine "")
  set(ui "")
  foreach(f IN LISTS all)
    if(f STREQUAL "main.cpp")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" top "${f}")
    if(f MATCHES "(^|/)gui/" OR top IN_LIST QV_UI_MODULES)
      list(APPEND ui "${CMAKE_SOURCE_DIR}/src/${f}")
    else()
      list(APPEND engine "${CMAKE_SOURCE_DIR}/src/${f}")
    endif()
  endforeach()
  set(${out_engine} ${engine} PARENT_SCOPE)
  set(${out_ui} ${ui} PARENT_SCOPE)
endfunction()
