# One interface target that carries the project's warning flags.
#
# Beside -Wall and -Wextra, the checks of ccache's developer mode that GCC 12 makes without noise
# on this tree, on Linux and in the mingw-w64 build alike. Left out: -Wnull-dereference (it
# reports paths inlined from Asio's and the standard library's headers), -Wsign-conversion (tens
# of index and byte conversions, each correct) and -Wuseless-cast (a cast that is useless where
# `long` has 64 bits is needed where it has 32).
add_library(orvane_warnings INTERFACE)
if(MSVC)
  target_compile_options(orvane_warnings INTERFACE /W4 /utf-8)
else()
  target_compile_options(orvane_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wconversion -Wdouble-promotion -Wformat=2
    -Wmissing-declarations -Wredundant-decls -Wunused
    "$<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor;-Wold-style-cast;-Woverloaded-virtual;-Wextra-semi>"
    "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wduplicated-branches;-Wduplicated-cond;-Wlogical-op>")
endif()
