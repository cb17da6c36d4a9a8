# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (posix thread model: std::thread).
# The static dependencies come from scripts/windows-deps: its prefix, or the one that
# ORVANE_WINDEPS names (-D or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT ORVANE_WINDEPS AND DEFINED ENV{ORVANE_WINDEPS})
  set(ORVANE_WINDEPS "$ENV{ORVANE_WINDEPS}")
endif()
if(NOT ORVANE_WINDEPS)
  # Asked at every configure, so a changed input (a new source version, an edited script) is
  # never built against a stale prefix.
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps"
    OUTPUT_VARIABLE ORVANE_WINDEPS OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE windeps_status)
  if(NOT windeps_status EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps failed; the Windows dependencies are missing")
  endif()
endif()
# try_compile projects read this file again: they get the prefix instead of asking the script.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WINDEPS)

set(CMAKE_FIND_ROOT_PATH "${ORVANE_WINDEPS}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
set(PKG_CONFIG_EXECUTABLE x86_64-w64-mingw32-pkg-config CACHE FILEPATH "")
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WINDEPS}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
