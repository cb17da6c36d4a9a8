# orvane_dashboard_page(<target> <page folder> <C++ symbol> <output .cpp> CARDS <row/card>...)
# Assembles the dashboard page from the page folder's shell and the listed cards, in page order
# (see assemble_page.cmake), and embeds it as orvane_embed_file does. A file added to the folder
# is picked up by the next build.
set(ORVANE_ASSEMBLE_PAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/assemble_page.cmake)

function(orvane_dashboard_page target page_dir symbol output)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "CARDS")
  file(GLOB page_files CONFIGURE_DEPENDS ${page_dir}/*.html ${page_dir}/*.css ${page_dir}/*.js
       ${page_dir}/cards/*.html ${page_dir}/cards/*.css ${page_dir}/cards/*.js)
  string(JOIN "," cards ${arg_CARDS})
  get_filename_component(page_name ${output} NAME_WE)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${page_name}.html)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPAGE_DIR=${page_dir} -DCARDS=${cards} -DOUTPUT=${page}
            -P ${ORVANE_ASSEMBLE_PAGE_SCRIPT}
    DEPENDS ${page_files} ${ORVANE_ASSEMBLE_PAGE_SCRIPT}
    COMMENT "Assembling the dashboard page"
    VERBATIM)
  orvane_embed_file(${target} ${page} ${symbol} ${output})
endfunction()
