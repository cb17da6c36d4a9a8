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
