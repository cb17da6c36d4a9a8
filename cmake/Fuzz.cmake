# libFuzzer targets for code that GCC compiles (the fuzz preset). Clang 14 cannot compile this
# C++23 code base, so the code under test is built by GCC with -fsanitize-coverage=trace-pc,trace-cmp
# and linked against libFuzzer's engine from clang's runtime. That engine rejects GCC's trace-pc
# hook; a copy of it with the hook renamed is made here, and tests/fuzz/coverage_shim.c supplies
# the hook, feeding libFuzzer's 8-bit counters.
add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
find_program(ORVANE_CLANG NAMES clang-14 clang REQUIRED)
find_program(ORVANE_OBJCOPY NAMES objcopy REQUIRED)
execute_process(
  COMMAND ${ORVANE_CLANG} -print-file-name=libclang_rt.fuzzer-x86_64.a
  OUTPUT_VARIABLE libfuzzer_archive OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS "${libfuzzer_archive}")
  message(FATAL_ERROR "libFuzzer not found (install clang-14 and libclang-rt-14-dev)")
endif()
set(ORVANE_LIBFUZZER ${CMAKE_BINARY_DIR}/libfuzzer-for-gcc.a)
add_custom_command(
  OUTPUT ${ORVANE_LIBFUZZER}
  COMMAND ${ORVANE_OBJCOPY} --redefine-sym __sanitizer_cov_trace_pc=__libfuzzer_trace_pc_unused
          ${libfuzzer_archive} ${ORVANE_LIBFUZZER}
  DEPENDS ${libfuzzer_archive}
  COMMENT "Preparing libFuzzer for GCC-instrumented code")
add_custom_target(orvane_libfuzzer DEPENDS ${ORVANE_LIBFUZZER})

add_library(orvane_fuzz_shim OBJECT ${PROJECT_SOURCE_DIR}/tests/fuzz/coverage_shim.c)
add_custom_target(fuzzers)

# orvane_add_fuzzer(<name> <folder name> <source> <libraries>...): the executable fuzz_<name>,
# which sees the headers of the folder it stands in.
function(orvane_add_fuzzer name folder source)
  add_executable(fuzz_${name} ${source} $<TARGET_OBJECTS:orvane_fuzz_shim>)
  orvane_folder_root(fuzz_${name} ${folder} ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(fuzz_${name} orvane_libfuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARGN}
    -Wl,--whole-archive ${ORVANE_LIBFUZZER} -Wl,--no-whole-archive)
  add_dependencies(fuzzers fuzz_${name})
endfunction()
