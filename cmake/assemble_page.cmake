# Script mode: writes OUTPUT, the dashboard page, from the folder PAGE_DIR and CARDS, a
# comma-separated list of row/card in page order.
#
# PAGE_DIR/shell.html is the page with three kinds of slot, each a line of its own:
#   <!-- style -->       shell.css, then each card's .css
#   <!-- script -->      shell.js, then each card's .js
#   <!-- cards ROW -->   the .html of each card of that row
# A card is PAGE_DIR/cards/<card>.html, with <card>.css and <card>.js beside it when it has them.
# Files are taken byte for byte and joined with one empty line between two of them.
cmake_minimum_required(VERSION 3.25)

function(read_piece path out)
  file(READ ${path} text)
  if(NOT text MATCHES "\n$")
    message(FATAL_ERROR "${path} does not end with a line feed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Appends `piece` to the slot text in `var`, an empty line apart from what is there.
function(join_piece var piece)
  if("${${var}}" STREQUAL "")
    set(${var} "${piece}" PARENT_SCOPE)
  else()
    set(${var} "${${var}}\n${piece}" PARENT_SCOPE)
  endif()
endfunction()

function(fill_slot page marker text out)
  string(FIND "${page}" "\n${marker}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PAGE_DIR}/shell.html has no line ${marker}")
  endif()
  string(REPLACE "\n${marker}\n" "\n${text}" page "${page}")
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

read_piece(${PAGE_DIR}/shell.html page)
read_piece(${PAGE_DIR}/shell.css style)
read_piece(${PAGE_DIR}/shell.js script)

string(REPLACE "," ";" cards "${CARDS}")
set(rows "")
set(seen "")
foreach(entry IN LISTS cards)
  if(NOT entry MATCHES "^([a-z][a-z0-9-]*)/([a-z][a-z0-9_-]*)$")
    message(FATAL_ERROR "dashboard card \"${entry}\" is not written row/card")
  endif()
  set(row ${CMAKE_MATCH_1})
  set(card ${CMAKE_MATCH_2})
  if(card IN_LIST seen)
    message(FATAL_ERROR "dashboard card ${card} is listed twice")
  endif()
  list(APPEND seen ${card})
  if(NOT row IN_LIST rows)
    list(APPEND rows ${row})
    set(row_${row} "")
  endif()
  set(base ${PAGE_DIR}/cards/${card})
  if(NOT EXISTS ${base}.html)
    message(FATAL_ERROR "dashboard card ${card} has no ${base}.html")
  endif()
  read_piece(${base}.html piece)
  join_piece(row_${row} "${piece}")
  if(EXISTS ${base}.css)
    read_piece(${base}.css piece)
    join_piece(style "${piece}")
  endif()
  if(EXISTS ${base}.js)
    read_piece(${base}.js piece)
    join_piece(script "${piece}")
  endif()
endforeach()

fill_slot("${page}" "<!-- style -->" "${style}" page)
fill_slot("${page}" "<!-- script -->" "${script}" page)
foreach(row IN LISTS rows)
  fill_slot("${page}" "<!-- cards ${row} -->" "${row_${row}}" page)
endforeach()
if(page MATCHES "\n(<!-- cards [^\n]* -->)\n")
  message(FATAL_ERROR "${PAGE_DIR}/shell.html: no card is listed for ${CMAKE_MATCH_1}")
endif()

file(WRITE ${OUTPUT}.part "${page}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
