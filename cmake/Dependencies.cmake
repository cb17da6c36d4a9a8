# Third-party libraries, from Debian packages; qpdf on Linux and all of them for Windows are built
# from their Debian sources.
# OCR's built-in data, taken from the build machine's Debian packages for every target: English
# (tesseract-ocr-eng) and the blank font of the text layer (libtesseract5).
set(ORVANE_OCR_ENGLISH_DATA /usr/share/tesseract-ocr/5/tessdata/eng.traineddata CACHE FILEPATH
  "Tesseract's English language data, built into the program")
set(ORVANE_OCR_BLANK_FONT /usr/share/tesseract-ocr/5/tessdata/pdf.ttf CACHE FILEPATH
  "A TrueType font of blank glyphs for the invisible text of searchable PDFs")
foreach(data ORVANE_OCR_ENGLISH_DATA ORVANE_OCR_BLANK_FONT)
  if(NOT EXISTS "${${data}}")
    message(FATAL_ERROR "${data}: ${${data}} is missing (scripts/bootstrap installs it)")
  endif()
endforeach()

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

# qpdf: the static build with qpdf's native crypto that scripts/linux-deps makes from Debian's
# source (see there for why), or the prefix that ORVANE_LINUXDEPS names (-D or environment). The
# script is asked at every configure, so a changed input is never built against a stale prefix.
if(NOT ORVANE_LINUXDEPS AND DEFINED ENV{ORVANE_LINUXDEPS})
  set(ORVANE_LINUXDEPS "$ENV{ORVANE_LINUXDEPS}")
endif()
if(ORVANE_LINUXDEPS)
  set(linuxdeps "${ORVANE_LINUXDEPS}")
else()
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/linux-deps"
    OUTPUT_VARIABLE linuxdeps OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE linuxdeps_status)
  if(NOT linuxdeps_status EQUAL 0)
    message(FATAL_ERROR "scripts/linux-deps failed; the static qpdf is missing")
  endif()
endif()
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/scripts/linux-deps")
# A build folder configured before may still name Debian's shared qpdf.
unset(qpdf_DIR CACHE)
find_package(qpdf REQUIRED CONFIG PATHS "${linuxdeps}" NO_DEFAULT_PATH)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# Tesseract: only its C interface's declarations; the library is loaded when OCR first runs.
find_path(TESSERACT_INCLUDE_DIR tesseract/capi.h REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# fmt header-only, as on Windows: one shared object fewer for the loader.
find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${FMT_INCLUDE_DIR})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(CURL REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# On Linux, the libraries come from their static archives where Debian ships them, and qpdf from
# scripts/linux-deps: every shared object is one more file for the loader to map and relocate at
# each start, and start-up is most of a small job's time. Left shared: the C library, and
# harfbuzz and lcms2, which Debian's MuPDF archives carry their own copies of (the linker drops
# them). Windows builds link everything statically anyway.
if(NOT WIN32)
  foreach(name openjp2 jbig2dec gumbo mujs sodium deflate freetype png16 brotlidec brotlicommon
               jpeg z)
    find_library(ORVANE_${name}_ARCHIVE NAMES lib${name}.a REQUIRED)
  endforeach()
  pkg_check_modules(MUPDF_SHARED_DEPS REQUIRED harfbuzz lcms2)
  set(orvane_image_archives
    "${ORVANE_freetype_ARCHIVE};${ORVANE_png16_ARCHIVE};${ORVANE_brotlidec_ARCHIVE};${ORVANE_brotlicommon_ARCHIVE};${ORVANE_jpeg_ARCHIVE};${ORVANE_z_ARCHIVE}")
  set_target_properties(PkgConfig::MUPDF_DEPS PROPERTIES INTERFACE_LINK_LIBRARIES
    "${ORVANE_openjp2_ARCHIVE};${ORVANE_jbig2dec_ARCHIVE};${ORVANE_gumbo_ARCHIVE};${ORVANE_mujs_ARCHIVE};${MUPDF_SHARED_DEPS_LINK_LIBRARIES};${orvane_image_archives};m")
  set_target_properties(PkgConfig::LIBSODIUM PROPERTIES INTERFACE_LINK_LIBRARIES
    "${ORVANE_sodium_ARCHIVE};Threads::Threads")
  set_target_properties(PkgConfig::LIBDEFLATE PROPERTIES INTERFACE_LINK_LIBRARIES
    "${ORVANE_deflate_ARCHIVE}")
  set_target_properties(qpdf::libqpdf PROPERTIES INTERFACE_LINK_LIBRARIES
    "${ORVANE_jpeg_ARCHIVE};${ORVANE_z_ARCHIVE};Threads::Threads")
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
