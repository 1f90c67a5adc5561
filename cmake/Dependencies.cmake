find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg DBus)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-xkb xcb-xfixes x11)
pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET polyclipping)

find_library(XDO_LIBRARY xdo REQUIRED)
find_path(XDO_INCLUDE_DIR xdo.h REQUIRED)
add_library(qv_xdo INTERFACE)
target_link_libraries(qv_xdo INTERFACE ${XDO_LIBRARY})
target_include_directories(qv_xdo SYSTEM INTERFACE ${XDO_INCLUDE_DIR})

# The OCR module's image decoders. OpenCV's own codec library is not used: Debian
# builds it with GDAL and it pulls about 130 libraries into the process.
pkg_check_modules(IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg libwebp)

# Debian's split OpenCV packages ship neither a CMake config nor a .pc file.
find_path(OPENCV_INCLUDE_DIR opencv2/imgproc.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(qv_opencv INTERFACE)
target_include_directories(qv_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
foreach(mod core imgproc)
  find_library(OPENCV_${mod}_LIBRARY opencv_${mod} REQUIRED)
  target_link_libraries(qv_opencv INTERFACE ${OPENCV_${mod}_LIBRARY})
endforeach()

# ONNX Runtime: the official library and headers unpacked by scripts/setup.
set(QV_ORT_DIR "${QV_DEPS_DIR}/onnxruntime")
add_library(qv_onnxruntime SHARED IMPORTED)
set_target_properties(qv_onnxruntime PROPERTIES
  IMPORTED_LOCATION "${QV_ORT_DIR}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1")
target_include_directories(qv_onnxruntime SYSTEM INTERFACE "${QV_ORT_DIR}/include")

# Where the program's modules lie: in the private folder under the library
# folder once installed (lib/x86_64-linux-gnu/quorvane on Debian with the
# prefix /usr), and in the build tree where the same path from the program's
# folder (build/src) leads, so that the one run path $ORIGIN/<that path>
# serves the program in both places. A run path that CMake would rewrite at
# install time is padded with empty entries, and an empty entry is the current
# folder. Test programs find the modules through the folder's absolute path.
include(GNUInstallDirs)
file(RELATIVE_PATH QV_BIN_TO_LIB "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}/quorvane")
cmake_path(ABSOLUTE_PATH QV_BIN_TO_LIB BASE_DIRECTORY "${CMAKE_BINARY_DIR}/src" NORMALIZE
  OUTPUT_VARIABLE QV_MODULE_DIR)
cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${QV_MODULE_DIR}" NORMALIZE QV_MODULE_DIR_INSIDE)
if(NOT QV_MODULE_DIR_INSIDE)
  message(FATAL_ERROR "the library folder (${CMAKE_INSTALL_FULL_LIBDIR}) must lie beside the program's "
    "folder (${CMAKE_INSTALL_FULL_BINDIR}) under one prefix")
endif()
# The OCR module finds ONNX Runtime beside it, in the build tree as once installed.
file(MAKE_DIRECTORY "${QV_MODULE_DIR}")
file(CREATE_LINK "${QV_ORT_DIR}/lib/libonnxruntime.so.1" "${QV_MODULE_DIR}/libonnxruntime.so.1" SYMBOLIC)

set(QV_MODELS_SOURCE_DIR "${QV_DEPS_DIR}/models")
set(QV_LUCIDE_DIR "${QV_DEPS_DIR}/lucide")
