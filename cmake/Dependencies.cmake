# Third-party libraries, all from Debian packages (for Windows, built from their sources).
if(WIN32)
  include(WindowsDependencies)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# MuPDF: Debian ships static archives whose .pc file lists only -lmupdf.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIBRARY NAMES libmupdf.a mupdf REQUIRED)
find_library(MUPDF_THIRD_LIBRARY NAMES libmupdf-third.a mupdf-third REQUIRED)
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET
  libopenjp2 jbig2dec harfbuzz freetype2 gumbo lcms2 libjpeg zlib mujs)
add_library(orvane_mupdf INTERFACE)
target_include_directories(orvane_mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIR})
target_link_libraries(orvane_mupdf INTERFACE
  ${MUPDF_LIBRARY} ${MUPDF_THIRD_LIBRARY} PkgConfig::MUPDF_DEPS m Threads::Threads)

find_package(qpdf REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(CURL REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# On Linux, the small libraries come from their static archives where Debian ships them: every
# shared object is one more file for the loader to map and relocate at each start, and start-up is
# most of a small job's time. jpeg and zlib stay shared while qpdf, which needs them too, is.
# Windows builds link everything statically anyway.
if(NOT WIN32)
  foreach(name openjp2 jbig2dec gumbo mujs sodium deflate)
    find_library(ORVANE_${name}_ARCHIVE NAMES lib${name}.a REQUIRED)
  endforeach()
  pkg_check_modules(MUPDF_SHARED_DEPS REQUIRED harfbuzz freetype2 lcms2 libjpeg zlib)
  set_target_properties(PkgConfig::MUPDF_DEPS PROPERTIES INTERFACE_LINK_LIBRARIES
    "${ORVANE_openjp2_ARCHIVE};${ORVANE_jbig2dec_ARCHIVE};${ORVANE_gumbo_ARCHIVE};${ORVANE_mujs_ARCHIVE};${MUPDF_SHARED_DEPS_LINK_LIBRARIES};m")
  set_target_properties(PkgConfig::LIBSODIUM PROPERTIES INTERFACE_LINK_LIBRARIES
    "${ORVANE_sodium_ARCHIVE};Threads::Threads")
  set_target_properties(PkgConfig::LIBDEFLATE PROPERTIES INTERFACE_LINK_LIBRARIES
    "${ORVANE_deflate_ARCHIVE}")
endif()

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(orvane_asio INTERFACE)
target_include_directories(orvane_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Asio picks aligned_alloc or aligned operator new by a libstdc++ macro that is defined only when
# a standard header came first: two files including in different orders would allocate coroutine
# frames one way and free them the other. One way for every file.
target_compile_definitions(orvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                 ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(orvane_asio INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(orvane_asio INTERFACE ws2_32 mswsock)
endif()
