# Third-party libraries of the Windows build: static archives that scripts/windows-deps built from
# Debian's source packages into ORVANE_WINDEPS (see cmake/mingw-w64-x86_64.cmake), and the Linux
# packages' header-only libraries through that prefix's include folder. The targets have the names
# that cmake/Dependencies.cmake gives them on Linux.
find_package(PkgConfig REQUIRED)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
set(windeps "${ORVANE_WINDEPS}")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/scripts/windows-deps")

# MuPDF, PDF only: no JavaScript, no ICC profiles, HTML parsing compiled out (gumbo is a stub).
add_library(orvane_mupdf INTERFACE)
target_include_directories(orvane_mupdf SYSTEM INTERFACE "${windeps}/include")
target_link_directories(orvane_mupdf INTERFACE "${windeps}/lib")
target_link_libraries(orvane_mupdf INTERFACE mupdf mupdf-third freetype jpeg gumbo z
                      Threads::Threads)

find_package(qpdf REQUIRED)
# qpdf's static target names zlib and libjpeg without their folder.
target_link_directories(qpdf::libqpdf INTERFACE "${windeps}/lib")
target_link_libraries(qpdf::libqpdf INTERFACE advapi32)

pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
target_link_libraries(PkgConfig::LIBZIP INTERFACE z bcrypt advapi32)
target_compile_definitions(PkgConfig::LIBSODIUM INTERFACE SODIUM_STATIC)

find_package(CURL REQUIRED CONFIG)
if(NOT TARGET CURL::libcurl)
  message(FATAL_ERROR "the Windows libcurl has no CURL::libcurl target")
endif()
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)

foreach(header_only fmt nlohmann_json CLI11)
  add_library(${header_only}::${header_only} INTERFACE IMPORTED)
  target_include_directories(${header_only}::${header_only} SYSTEM INTERFACE "${windeps}/include")
endforeach()
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(orvane_asio INTERFACE)
target_include_directories(orvane_asio SYSTEM INTERFACE "${windeps}/include")
target_compile_definitions(orvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                           _WIN32_WINNT=0x0A00)
target_link_libraries(orvane_asio INTERFACE ws2_32 mswsock Threads::Threads)

# Tesseract over Leptonica, both static; OCR calls Tesseract's C interface.
find_library(ORVANE_TESSERACT_ARCHIVE NAMES tesseract53 tesseract PATHS "${windeps}/lib"
  NO_DEFAULT_PATH REQUIRED)
file(GLOB orvane_leptonica_archives "${windeps}/lib/libleptonica*.a")
if(NOT orvane_leptonica_archives)
  message(FATAL_ERROR "the Windows Leptonica is missing from ${windeps}/lib")
endif()
add_library(orvane_tesseract INTERFACE)
target_include_directories(orvane_tesseract SYSTEM INTERFACE "${windeps}/include")
target_link_libraries(orvane_tesseract INTERFACE "${ORVANE_TESSERACT_ARCHIVE}"
                      ${orvane_leptonica_archives} ws2_32 Threads::Threads)
