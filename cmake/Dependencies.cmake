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
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-xkb xcb-xfixes xkbcommon xkbcommon-x11 x11)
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

# Where the program's modules are built; every program that may use one finds
# it there through its run path.
set(QV_MODULE_DIR "${CMAKE_BINARY_DIR}/lib")

set(QV_MODELS_SOURCE_DIR "${QV_DEPS_DIR}/models")
set(QV_LUCIDE_DIR "${QV_DEPS_DIR}/lucide")
