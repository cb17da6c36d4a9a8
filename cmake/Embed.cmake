# orvane_embed_file(<target> <input file> <C++ symbol> <output .cpp>)
# Generates a .cpp defining `extern const std::string_view <symbol>` with the file's bytes,
# regenerated whenever the file changes, and adds it to <target>.
set(ORVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(orvane_embed_file target input symbol output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol} -P ${ORVANE_EMBED_SCRIPT}
    DEPENDS ${input} ${ORVANE_EMBED_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# orvane_embed_large_file(<target> <input file> <C++ symbol> <output .cpp>)
# The same for files of megabytes: the assembler includes the bytes as they are (.incbin), which
# takes no time, where a C++ initializer of millions of characters takes the compiler minutes.
function(orvane_embed_large_file target input symbol output)
  # PE/COFF has no .previous: the text section follows there.
  if(WIN32)
    set(section ".section .rdata,\\\"dr\\\"")
    set(back ".text")
  else()
    set(section ".section .rodata")
    set(back ".previous")
  endif()
  file(WRITE ${output}.in
"// Generated; do not edit. The bytes of @input@.
#include <string_view>

__asm__(\"@section@\\n\"
        \".balign 16\\n\"
        \"@symbol@_begin:\\n\"
        \".incbin \\\"@input@\\\"\\n\"
        \"@symbol@_end:\\n\"
        \"@back@\\n\");

extern \"C\" const char @symbol@_begin[];
extern \"C\" const char @symbol@_end[];
extern const std::string_view @symbol@(@symbol@_begin,
                                       static_cast<std::size_t>(@symbol@_end - @symbol@_begin));
")
  configure_file(${output}.in ${output} @ONLY)
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS ${input})
  target_sources(${target} PRIVATE ${output})
endfunction()
